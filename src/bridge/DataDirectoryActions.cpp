/*
 * Checks, clears and switches the folder that holds the app's data, and starts the move of its
 * contents when a switch asks for one. Clearing and both ways of switching run inside guarded,
 * which first takes the migration service's busy flag, so two of them cannot run at once; the
 * three queries do not take it. A guarded body returns an Outcome, a reply and possibly a move,
 * and guarded starts that move only after the body has succeeded. appSetBaseDataDir depends on its
 * order: check the target, settle an earlier move, make the folders, record the move, save the
 * setting.
 */
#include "bridge/DataDirectoryActions.h"

#include "bridge/ActionArgs.h"
#include "bridge/ActionError.h"
#include "core/Error.h"
#include "foundation/BookmarkService.h"
#include "foundation/DataMigrationService.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/FileOperations.h"

#include <stdexcept>
#include <string_view>
#include <system_error>

namespace qiro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingKey = "base_data_dir";
// The same names that getPath answers below the data folder, so after a switch those paths lead to
// folders that exist.
const char* const kRequiredFolders[] = {"captures", "presets", "backgrounds"};

// True when normalized `inner` is `outer` or lies below it.
bool isWithin(const std::string& inner, const std::string& outer) {
    const std::string a = normalizedPath(inner);
    const std::string b = normalizedPath(outer);
    // The character after the shared prefix must be a slash, or a sibling would count as inside:
    // "/a/Qiro.data2" starts with "/a/Qiro.data" but has "2" at that position. The root is a
    // special case because its own slash is already part of the prefix: for "/tmp" below "/", the
    // next character is "t".
    if (a == b) return true;
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && (b == "/" || a[b.size()] == '/');
}

// A folder at the path, a link to one included.
bool isFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

DataDirectoryActions::DataDirectoryActions(DataDirectoryServices services) : s_(std::move(services)) {
    if (!s_.settings || !s_.paths || !s_.bookmarks || !s_.migration || !s_.files) {
        throw std::invalid_argument("DataDirectoryActions needs settings, paths, bookmarks, migration and files");
    }
}

// Runs `body` while holding the migration's busy flag and throws kBusy at once when the flag is
// taken, rather than wait. Callers read their arguments before this, so a malformed call is
// reported without touching the flag.
template <class Body>
std::optional<Json> DataDirectoryActions::guarded(Body body) const {
    if (!s_.migration->tryBegin()) throw ActionError::runtime(kBusy);
    Outcome outcome;
    try {
        outcome = body();
    } catch (...) {
        s_.migration->end();
        throw;
    }
    // With a move to do, the flag is not released here: migrate is called while it is still held,
    // so no other guarded action can slip in between the switch and its move.
    if (outcome.move) {
        s_.migration->migrate(std::move(*outcome.move));
    } else {
        s_.migration->end();
    }
    return outcome.reply;
}

Json DataDirectoryActions::checkBaseDataDir() const {
    const auto stored = s_.settings->get(kSettingKey);
    // A stored value that is not a string is treated like none at all, and the default folder is
    // reported.
    const std::string configured = stored && stored->is_string() ? stored->get<std::string>() : std::string();
    const std::string defaultDir = s_.paths->defaultDataDir().string();
    const std::string current = configured.empty() ? defaultDir : configured;
    s_.bookmarks->startAccessing(current);
    // A folder an interrupted move waits for (a drive not mounted) is not made at its path: it is unavailable.
    const bool hasAccess =
        !configured.empty() &&
        s_.migration->recordedMoveInto(current, true) != DataMigrationService::RecordedMove::waitingForFolder &&
        ensureWritableDirectory(current);
    const bool isDefault = configured.empty() || configured == defaultDir;
    return Json{{"path", current},
                {"is_dir", true},
                {"has_access", hasAccess},
                {"is_default", isDefault},
                {"is_configured", !configured.empty()}};
}

std::optional<std::string> DataDirectoryActions::canonicalPath(const Json& args) const {
    const std::string path = ActionArgs(args).requireString(0, "appCanonicalPath requires (path)");
    return qiro::canonicalPath(path);
}

Json DataDirectoryActions::checkDataDirEmpty(const Json& args) const {
    const std::string path = ActionArgs(args).requireString(0, "appCheckDataDirEmpty requires (path)");
    const auto item = s_.files->info(path);
    // A path with nothing at it counts as empty, so a page can offer it as a new data folder.
    if (!item) return Json{{"exists", false}, {"isEmpty", true}, {"isFile", false}};
    // isFile here means anything that is not a folder once links are followed; a link to a folder
    // goes on to be listed.
    if (!isFolder(path)) return Json{{"exists", true}, {"isEmpty", false}, {"isFile", true}};
    std::vector<FileInfo> entries;
    try {
        entries = s_.files->list(path);
    } catch (const ErrorException& e) {
        // A folder that cannot be listed is reported as not empty, so unknown contents are never
        // presented as an empty folder.
        logWarn("appCheckDataDirEmpty", "list failed " + path + ": " + e.error().description);
        return Json{{"exists", true}, {"isEmpty", false}, {"isFile", false}};
    }
    bool empty = true;
    for (const auto& entry : entries) {
        // Finder's metadata file and leftover write probes do not count as contents. rfind with
        // position 0 is a prefix test, so ".qiro_write_probe_1" is skipped but
        // "x.qiro_write_probe_1" is not.
        if (entry.name == ".DS_Store" || entry.name.rfind(".qiro_write_probe_", 0) == 0) continue;
        empty = false;
        break;
    }
    return Json{{"exists", true}, {"isEmpty", empty}, {"isFile", false}};
}

// The rules shared by clearing and switching; `action` only names the caller in the error text. It
// runs before either body touches the disk contents or the setting.
void DataDirectoryActions::checkTarget(const std::string& action, const std::string& path) const {
    if (!isUsablePath(path)) throw ActionError::invalidArguments(action + " requires (path)");
    // The name holds for the path as given and for where it leads: a link "Qiro.data" to another folder is refused.
    if (!hasDataFolderName(path) || !hasDataFolderName(normalizedPath(path))) {
        throw ActionError::invalidArguments(action + ": path must end with /Qiro.data");
    }
    if (isWithin(path, s_.paths->tmpDir().string())) {
        throw ActionError::invalidArguments(action + ": target must not be inside the temporary folder");
    }
}

void DataDirectoryActions::clearDataDir(const Json& args) const {
    const std::string path = ActionArgs(args).requireString(0, "appClearDataDir requires (path)");
    guarded([&] {
        clearBody(path);
        return Outcome{};
    });
}

// Every refusal comes before the one destructive call at the end. The comparisons use normalized
// paths, so another spelling of the current data folder is recognised as the same folder.
void DataDirectoryActions::clearBody(const std::string& path) const {
    checkTarget("appClearDataDir", path);
    const std::string current = normalizedPath(s_.paths->baseDataDir().string());
    const std::string target = normalizedPath(path);
    if (target == current || pathsAreNested(target, current)) {
        throw ActionError::invalidArguments("appClearDataDir: target must be separate from current base_data_dir (" +
                                            current + ")");
    }
    // Asks whether the user data folder lies in the target, not the reverse: a target below the
    // user data folder passes this test, a parent of it does not.
    if (isWithin(s_.paths->userDataDir().string(), path)) {
        throw ActionError::invalidArguments("appClearDataDir: target must not contain the user data folder");
    }
    const auto item = s_.files->info(path);
    if (item && item->isLink()) {
        throw ActionError::invalidArguments("appClearDataDir: target must not be a symbolic link");
    }
    // Nothing at the path, or something other than a folder, is left as it is and the call still
    // succeeds.
    if (!item || !item->isFolder()) return;
    // Opened without following a link, so a folder swapped for one after these checks is refused, not followed.
    s_.files->clearFolder(path);
}

void DataDirectoryActions::prepareFolders(const std::string& action, const std::string& dataDir) const {
    s_.paths->ensureDirectories(dataDir);
    // Checked again on disk after ensureDirectories, so a file that occupies one of the names
    // stops the switch before the setting changes.
    for (const char* name : kRequiredFolders) {
        const fs::path folder = fs::path(dataDir) / name;
        if (!isFolder(folder.string())) {
            throw ActionError::runtime(action + ": failed to prepare required data directory: " + folder.string());
        }
    }
}

void DataDirectoryActions::setBaseDataDir(const Json& args) const {
    const ActionArgs a(args);
    const std::string path = a.requireString(0, "appSetBaseDataDir requires (path)");
    const bool skipMigration = a.boolean(1).value_or(false);
    guarded([&] { return setBody(path, skipMigration); });
}

DataDirectoryActions::Outcome DataDirectoryActions::setBody(const std::string& path, bool skipMigration) const {
    checkTarget("appSetBaseDataDir", path);
    // The two tests differ on purpose: info finds anything at the path, isFolder follows links. A
    // path with nothing there passes and is created later by prepareFolders.
    if (s_.files->info(path) && !isFolder(path)) {
        throw ActionError::invalidArguments("appSetBaseDataDir: target exists but is not a directory: " + path);
    }
    const std::string oldDir = s_.paths->baseDataDir().string();
    // The move's rules are the migration's own; a move it would refuse for the old folder alone (a setting edited by
    // hand) still switches, and its run says why nothing moved.
    if (DataMoveRequest::check(oldDir, path).refusal() == DataMoveRequest::Refusal::nested) {
        throw ActionError::invalidArguments(
            "appSetBaseDataDir: source and target data directories must not contain each other");
    }
    // A move that failed or was cut short stays on record until it ends (see DataMoveRecord): a new move would take
    // its place and leave what never left the first folder off the record.
    if (!skipMigration) {
        // Settling comes first so that an earlier move which can be ended does not block this one;
        // only a record still present afterwards refuses the call.
        const DataMoveStanding standing = s_.migration->settleHoldingFlag(oldDir);
        if (s_.migration->moveOnRecord()) throw ActionError::runtime(earlierMoveMessage(standing.told));
    }
    prepareFolders("appSetBaseDataDir", path);

    // Resolved after the folders were made, and this one value is used for the record, the
    // setting, the bookmark and the move, so all four agree. Without a canonical form the path is
    // kept as given.
    const std::string newValue = qiro::canonicalPath(path).value_or(path);
    // The move is on record before the setting names the new folder: should the process end before the move does,
    // the next start finishes it rather than show a library with holes.
    if (!skipMigration) {
        try {
            s_.migration->recordMove(oldDir, newValue);
        } catch (const ErrorException& e) {
            logWarn("appSetBaseDataDir", "record move failed: " + e.error().description);
            throw ActionError::runtime("appSetBaseDataDir: failed to record the move: " + e.error().description);
        }
    }
    if (!s_.settings->set(kSettingKey, newValue)) {
        // The setting still names the old folder, so the record just made is taken back; left in
        // place it would describe a switch that never happened.
        if (!skipMigration) s_.migration->dropRecordedMove();
        throw ActionError::runtime("appSetBaseDataDir: failed to save base_data_dir");
    }
    // A change without a move ends whatever move was on record.
    if (skipMigration) s_.migration->dropRecordedMove({oldDir, newValue});
    s_.bookmarks->startAccessing(newValue);
    if (!skipMigration) return Outcome{std::nullopt, DataMoveRequest::check(oldDir, newValue)};

    const std::string defaultDir = s_.paths->defaultDataDir().string();
    // The old folder's bookmark is dropped only when that folder is really left behind: not for
    // the default folder, and not when old and new resolve to the same place. With a move this
    // branch is never reached, so the bookmark stays.
    if (oldDir != defaultDir && newValue != qiro::canonicalPath(oldDir).value_or(oldDir)) {
        s_.bookmarks->forget(oldDir);
    }
    logInfo("appSetBaseDataDir", "skip migration as requested (from=" + oldDir + ", to=" + newValue + ")");
    return Outcome{};
}

Json DataDirectoryActions::useDefaultBaseDataDir() const {
    // The dereference holds because this body always fills in the reply; an Outcome without one
    // would make it undefined.
    return *guarded([&] { return Outcome{useDefaultBody(), std::nullopt}; });
}

Json DataDirectoryActions::useDefaultBody() const {
    const std::string defaultDir = s_.paths->defaultDataDir().string();
    const std::string current = s_.paths->baseDataDir().string();
    // Both preparations come before the setting is saved, so a default folder that cannot be used
    // leaves the current choice in force. No data is moved on this route.
    if (!ensureWritableDirectory(defaultDir)) {
        throw ActionError::runtime("appUseDefaultBaseDataDir: default data directory is not writable: " + defaultDir);
    }
    prepareFolders("appUseDefaultBaseDataDir", defaultDir);
    if (!s_.settings->set(kSettingKey, defaultDir)) {
        throw ActionError::runtime("appUseDefaultBaseDataDir: failed to save base_data_dir");
    }
    // A change without a move ends whatever move was on record.
    s_.migration->dropRecordedMove({current, defaultDir});
    return Json{{"path", defaultDir}};
}

// `told` must read on into ", then move again."; when it is empty, the built-in text takes its
// place and advises switching without a move.
std::string DataDirectoryActions::earlierMoveMessage(const std::string& told) {
    return "appSetBaseDataDir: an earlier move of the data folder has not finished: " +
           (told.empty() ? std::string("its record cannot be removed. Switch without moving to end that move") : told) +
           ", then move again.";
}

void DataDirectoryActions::registerActions(ActionRouter& router, std::shared_ptr<DataDirectoryActions> actions) {
    // Each handler copies this pointer, so the actions object lives as long as any registered
    // handler does.
    const auto a = std::move(actions);
    router.registerHandler("appCheckBaseDataDir", [a](const ActionContext&, const Json&) -> std::optional<Json> {
        return a->checkBaseDataDir();
    });
    router.registerHandler("appCanonicalPath", [a](const ActionContext&, const Json& args) -> std::optional<Json> {
        const auto path = a->canonicalPath(args);
        // An unresolvable path answers an explicit JSON null, not an error; only a missing
        // argument throws.
        return path ? Json(*path) : Json(nullptr);
    });
    router.registerHandler("appCheckDataDirEmpty", [a](const ActionContext&, const Json& args) -> std::optional<Json> {
        return a->checkDataDirEmpty(args);
    });
    router.registerHandler("appClearDataDir", [a](const ActionContext&, const Json& args) -> std::optional<Json> {
        a->clearDataDir(args);
        return std::nullopt;
    });
    router.registerHandler("appSetBaseDataDir", [a](const ActionContext&, const Json& args) -> std::optional<Json> {
        a->setBaseDataDir(args);
        return std::nullopt;
    });
    router.registerHandler("appUseDefaultBaseDataDir", [a](const ActionContext&, const Json&) -> std::optional<Json> {
        return a->useDefaultBaseDataDir();
    });
}

// Fits the dataFolderActions slot of CommonActionServices. The returned step shares ownership of
// `actions`, so the caller may let go of its own pointer before the step runs.
ActionRegistrar dataDirectoryActionsRegistrar(std::shared_ptr<DataDirectoryActions> actions) {
    return [actions](ActionRouter& router) { DataDirectoryActions::registerActions(router, actions); };
}

}  // namespace qiro
