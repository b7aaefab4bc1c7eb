#include "foundation/DataMigrationService.h"

#include "core/Ascii.h"
#include "core/Error.h"
#include "core/FileDescriptor.h"
#include "core/FileIO.h"
#include "core/Sha256.h"
#include "core/Uuid.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "platform/FileOperations.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qiro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCategory = "DataMigration";
// A record is two paths and a few short fields; anything longer is not one.
constexpr size_t kRecordLimit = 64 * 1024;
constexpr size_t kMarkerLimit = 256;
// What a record's signature covers begins with this, so no other signed text of the installation can pass for one.
constexpr const char* kRecordDomain = "qiro-data-move-1:";

// An absolute path without a NUL.
bool isUsablePath(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

// Named "Qiro.data" (any case) and holding at least one of its folders as a real folder (never through a link).
bool holdsDataFolderLayout(std::string_view path, int folder) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (asciiLowercase(path.substr(path.rfind('/') + 1)) != "qiro.data") return false;
    for (const char* name : {"captures", "presets", "backgrounds"}) {
        struct stat st {};
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return true;
    }
    return false;
}

// The error's own text, as the pages read it.
std::string describe(const std::exception& e) {
    if (const auto* error = dynamic_cast<const ErrorException*>(&e)) return error->error().description;
    return e.what();
}

// Removes from a folder of the new data folder what interrupted copies and writes left: files named as their
// temporaries (atomicTemporaryName) that nothing has touched for a while.
void removeOwnStaleTemporaries(const fs::path& folder) {
    const size_t removed =
        removeStaleTemporaries(folder, [](std::string_view name) { return atomicTemporaryTarget(name).has_value(); });
    if (removed > 0)
        logInfo(kCategory, "removed " + std::to_string(removed) + " stale temporaries in " + folder.string());
}

}  // namespace

DataMigrationService::DataMigrationService(std::shared_ptr<FileOperations> files, fs::path userDataDir,
                                           std::shared_ptr<EventSink> events, ForgetBookmark forgetBookmark,
                                           std::shared_ptr<Executor> queue, SignRecord sign)
    : files_(std::move(files)),
      userDataDir_(std::move(userDataDir)),
      events_(std::move(events)),
      forgetBookmark_(std::move(forgetBookmark)),
      queue_(std::move(queue)),
      sign_(std::move(sign)) {}

bool DataMigrationService::tryBegin() {
    std::lock_guard guard(lock_);
    if (migrating_) return false;
    migrating_ = true;
    return true;
}

void DataMigrationService::end() {
    std::lock_guard guard(lock_);
    migrating_ = false;
}

bool DataMigrationService::isMigrating() const {
    std::lock_guard guard(lock_);
    return migrating_;
}

void DataMigrationService::migrate(const std::string& from, const std::string& to) {
    queue_->async([weak = weak_from_this(), from, to] {
        const auto self = weak.lock();
        if (!self) return;
        try {
            self->runMigration(from, to);
        } catch (...) {
            self->end();
            throw;
        }
        self->end();
    });
}

void DataMigrationService::emit(const std::string& phase, size_t total, size_t copied, const std::string& from,
                                const std::string& to, const std::string& error) {
    Json progress = {{"phase", phase}, {"total", total}, {"copied", copied}, {"oldPath", from}, {"newPath", to}};
    if (phase == "failed") progress["error"] = error;
    events_->emit(kEvent, Json::array({progress}), Json{{"win_id", "__native__"}});
}

void DataMigrationService::forgetOld(const std::string& from) {
    const std::string defaultPath = (userDataDir_ / PathService::kDefaultDataDirName).string();
    if (from != defaultPath && forgetBookmark_) forgetBookmark_(from);
}

fs::path DataMigrationService::recordFile() const { return userDataDir_ / kRecordFileName; }

std::string DataMigrationService::signatureOf(const Json& body) const {
    if (!sign_) throw ErrorException(Error::fromErrno(EPERM, "sign move record"));
    return sign_(std::string(kRecordDomain) + body.dump());
}

bool DataMigrationService::moveOnRecord() {
    try {
        return files_->info(recordFile()).has_value();
    } catch (const std::exception& e) {
        logWarn(kCategory, "move record cannot be looked at: " + describe(e));
        return true;
    }
}

void DataMigrationService::recordMove(const std::string& from, const std::string& to) {
    if (moveOnRecord()) {
        throw ErrorException(Error("DataMigration", -1, "an earlier move of the data folder is still on record"));
    }
    if (!isUsablePath(to)) throw ErrorException(Error::fromErrno(EINVAL, "record move to " + to));
    MoveRecord record{from, to, std::nullopt, makeUuid()};
    // The folder at the old path when the move starts is the one moved: none, a link or a file leave nothing to move.
    struct stat st {};
    if (isUsablePath(from) && ::lstat(from.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) record.source = FolderId{st.st_dev, st.st_ino};
    } else if (isUsablePath(from) && errno != ENOENT && errno != ENOTDIR) {
        throw ErrorException(Error::fromErrno(errno, "record move from " + from));
    }
    Json body = {{"from", from}, {"to", to}, {"marker", record.marker}, {"source", nullptr}};
    if (record.source) body["source"] = Json{{"dev", record.source->dev}, {"ino", record.source->ino}};
    std::string text;
    try {
        body["signature"] = signatureOf(body);
        text = toFileText(body);
    } catch (const nlohmann::json::exception& e) {
        throw ErrorException(Error::fromErrno(EINVAL, std::string("record move: ") + e.what()));
    }
    files_->createFolder(userDataDir_, true);
    // The marker first: a record never names a marker that was not written.
    files_->writeAtomically(fs::path(to) / kMarkerFileName, record.marker);
    files_->writeAtomically(recordFile(), text);
    std::lock_guard guard(lock_);
    recorded_ = std::move(record);
}

DataMigrationService::ReadResult DataMigrationService::readRecord(MoveRecord& record, std::string& problem) {
    std::string text;
    try {
        if (!files_->info(recordFile())) return ReadResult::absent;
        text = files_->readFile(recordFile(), kRecordLimit);
    } catch (const ErrorException& e) {
        problem = e.error().description;
        // Too large or a link is not a record this host wrote; anything else (EACCES, EIO) may be one read later.
        const int code = e.error().domain == "POSIX" ? e.error().code : 0;
        return code == EFBIG || code == ELOOP ? ReadResult::invalid : ReadResult::unreadable;
    }
    const std::optional<Json> json = parseJson(text);
    if (!json || !json->is_object()) {
        problem = "not a record";
        return ReadResult::invalid;
    }
    const auto textAt = [&](const char* key) -> const std::string* {
        const auto it = json->find(key);
        return it != json->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* from = textAt("from");
    const std::string* to = textAt("to");
    const std::string* marker = textAt("marker");
    const std::string* signature = textAt("signature");
    const auto source = json->find("source");
    if (!from || !to || !marker || !signature || source == json->end() || marker->empty() || json->size() != 5) {
        problem = "not a record";
        return ReadResult::invalid;
    }
    if (!source->is_null()) {
        const auto dev = source->find("dev");
        const auto ino = source->find("ino");
        if (!source->is_object() || source->size() != 2 || dev == source->end() || ino == source->end() ||
            !dev->is_number_unsigned() || !ino->is_number_unsigned()) {
            problem = "not a record";
            return ReadResult::invalid;
        }
        record.source = FolderId{dev->get<uint64_t>(), ino->get<uint64_t>()};
    }
    Json body = *json;
    body.erase("signature");
    std::string expected;
    try {
        expected = signatureOf(body);
    } catch (const ErrorException& e) {
        // Without the secret nothing can be told of the record: it stays for a start that can.
        problem = "cannot check signature: " + e.error().description;
        return ReadResult::unreadable;
    } catch (const nlohmann::json::exception& e) {
        problem = e.what();
        return ReadResult::invalid;
    }
    if (!constantTimeEquals(*signature, expected)) {
        problem = "signature does not match";
        return ReadResult::invalid;
    }
    record.from = *from;
    record.to = *to;
    record.marker = *marker;
    return ReadResult::valid;
}

bool DataMigrationService::targetIsRecorded(const MoveRecord& record) {
    if (!isUsablePath(record.to)) return false;
    try {
        return constantTimeEquals(files_->readFile(fs::path(record.to) / kMarkerFileName, kMarkerLimit), record.marker);
    } catch (const ErrorException&) {
        return false;
    }
}

void DataMigrationService::dropRecord(const std::optional<std::string>& to) {
    {
        std::lock_guard guard(lock_);
        recorded_.reset();
    }
    try {
        if (files_->info(recordFile())) files_->remove(recordFile());
    } catch (const std::exception& e) {
        logWarn(kCategory, "remove move record failed err=" + describe(e));
        return;
    }
    // The marker after the record: a record never names a marker already gone.
    if (!to || !isUsablePath(*to)) return;
    const fs::path marker = fs::path(*to) / kMarkerFileName;
    try {
        const auto item = files_->info(marker);
        if (item && !item->isFolder()) files_->remove(marker);
    } catch (const std::exception& e) {
        logWarn(kCategory, "remove move marker failed err=" + describe(e));
    }
}

void DataMigrationService::dropRecordedMove() {
    MoveRecord record;
    std::string problem;
    const ReadResult read = readRecord(record, problem);
    if (read == ReadResult::absent) return;
    dropRecord(read == ReadResult::valid ? std::optional(record.to) : std::nullopt);
}

DataMigrationService::RecordedMove DataMigrationService::recordedMoveInto(const std::string& dataDir) {
    MoveRecord record;
    return inspect(dataDir, record);
}

DataMigrationService::RecordedMove DataMigrationService::inspect(const std::string& dataDir, MoveRecord& record) {
    std::string problem;
    switch (readRecord(record, problem)) {
        case ReadResult::absent: return RecordedMove::none;
        case ReadResult::unreadable:
            logWarn(kCategory, "move record cannot be read, kept: " + problem);
            return RecordedMove::none;
        case ReadResult::invalid:
            logWarn(kCategory, "dropped move record that this installation did not write: " + problem);
            dropRecord(std::nullopt);
            return RecordedMove::none;
        case ReadResult::valid: break;
    }
    if (!isUsablePath(dataDir) || !isUsablePath(record.to) || normalizedPath(record.to) != normalizedPath(dataDir)) {
        // A folder change under way records its move just before the setting names the new folder.
        if (isMigrating()) return RecordedMove::none;
        // The process ended before the setting named the new folder: the old folder is still the whole library.
        logInfo(kCategory, "dropped move record of a move that never started (to=" + record.to + ")");
        dropRecord(record.to);
        return RecordedMove::none;
    }
    // An unmounted drive leaves its bare mount point, or nothing, at the path: the move waits for its folder.
    if (!targetIsRecorded(record)) {
        logWarn(kCategory, "interrupted move waits for its folder to=" + record.to);
        return RecordedMove::waitingForFolder;
    }
    return RecordedMove::resumable;
}

bool DataMigrationService::finishRecordedMoveHoldingFlag(const std::string& dataDir) {
    MoveRecord record;
    if (inspect(dataDir, record) != RecordedMove::resumable) return false;
    logInfo(kCategory, "finishing interrupted move from " + record.from + " to " + record.to);
    if (moveContents(record.from, record.to, &record)) dropRecord(record.to);
    return true;
}

bool DataMigrationService::finishRecordedMove(const std::string& dataDir) {
    if (recordedMoveInto(dataDir) != RecordedMove::resumable || !tryBegin()) return false;
    bool ran = false;
    try {
        ran = finishRecordedMoveHoldingFlag(dataDir);
    } catch (...) {
        end();
        throw;
    }
    end();
    return ran;
}

bool DataMigrationService::resumeRecordedMove(const std::string& dataDir, std::function<void()> whenOver) {
    if (recordedMoveInto(dataDir) != RecordedMove::resumable || !tryBegin()) return false;
    queue_->async([weak = weak_from_this(), dataDir, whenOver = std::move(whenOver)] {
        const auto self = weak.lock();
        if (!self) return;
        try {
            self->finishRecordedMoveHoldingFlag(dataDir);
        } catch (...) {
            self->end();
            if (whenOver) whenOver();
            throw;
        }
        self->end();
        if (whenOver) whenOver();
    });
    return true;
}

void DataMigrationService::runMigration(const std::string& from, const std::string& to) {
    std::optional<MoveRecord> recorded;
    {
        std::lock_guard guard(lock_);
        if (recorded_ && recorded_->from == from && recorded_->to == to) recorded = recorded_;
    }
    if (moveContents(from, to, recorded ? &*recorded : nullptr)) dropRecord(to);
}

bool DataMigrationService::moveContents(const std::string& from, const std::string& to, const MoveRecord* recorded) {
    // A relative path or one with a NUL names no folder this host chose (a NUL would cut the path short).
    if (!isUsablePath(from) || !isUsablePath(to)) {
        logWarn(kCategory,
                "refused move with an unusable path from=" + toScriptString(from) + " to=" + toScriptString(to));
        emit("done", 0, 0, from, to);
        return true;
    }
    if (normalizedPath(from) == normalizedPath(to)) {
        emit("done", 0, 0, from, to);
        return true;
    }
    if (pathsAreNested(from, to)) {
        emit("failed", 0, 0, from, to, "source and target data directories must not contain each other");
        return true;
    }
    // Nothing to move when the move started: over, whatever appeared at the path since.
    if (recorded && !recorded->source) {
        emit("done", 0, 0, from, to);
        return true;
    }
    // The old folder is opened once, without following a link, and read through its descriptor: a folder put at
    // its path later, or a link swapped in, is never what is moved.
    FileDescriptor folder(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR || err == ELOOP) {
            if (err != ENOENT) logWarn(kCategory, "old folder is not a folder, nothing moved: " + from);
            emit("done", 0, 0, from, to);
            return true;
        }
        emit("failed", 0, 0, from, to, "list old dir failed: " + Error::fromErrno(err, from).description);
        return false;
    }
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) {
        emit("failed", 0, 0, from, to, "list old dir failed: " + Error::fromErrno(errno, from).description);
        return false;
    }
    if (recorded && (st.st_dev != recorded->source->dev || st.st_ino != recorded->source->ino)) {
        logWarn(kCategory, "the folder the move started from is gone, nothing moved: " + from);
        emit("done", 0, 0, from, to);
        return true;
    }
    const std::string fdPath = "/proc/self/fd/" + std::to_string(folder.get());
    const fs::path source = ::access(fdPath.c_str(), F_OK) == 0 ? fs::path(fdPath) : fs::path(from);
    // Runs never overlap (one queue, one busy flag): the log names the old folder's items by its path.
    shownSource_ = {source.string(), from};
    struct Forget {
        std::pair<std::string, std::string>& pair;
        ~Forget() { pair = {}; }
    } forget{shownSource_};
    std::vector<FileInfo> entries;
    try {
        for (auto& entry : files_->list(source)) {
            if (entry.name != kMarkerFileName) entries.push_back(std::move(entry));
        }
    } catch (const std::exception& e) {
        emit("failed", 0, 0, from, to, "list old dir failed: " + shown(describe(e)));
        return false;
    }
    if (!entries.empty() && !holdsDataFolderLayout(from, folder.get())) {
        logWarn(kCategory, "old folder does not hold a data folder, nothing moved: " + from);
        emit("done", 0, 0, from, to);
        return true;
    }
    const size_t total = entries.size();
    if (total == 0) {
        forgetOld(from);
        emit("done", 0, 0, from, to);
        return true;
    }
    try {
        files_->createFolder(to, true);
    } catch (const std::exception& e) {
        emit("failed", total, 0, from, to, "create new dir failed: " + describe(e));
        return false;
    }
    removeOwnStaleTemporaries(to);
    emit("copying", total, 0, from, to);
    for (size_t i = 0; i < total; ++i) {
        const std::string& name = entries[i].name;
        try {
            copyItemMerging(source / name, fs::path(to) / name);
        } catch (const std::exception& e) {
            logWarn(kCategory, "copy failed item=" + name + " err=" + shown(describe(e)));
            emit("failed", total, i, from, to, "copy '" + name + "' failed: " + shown(describe(e)));
            return false;
        }
        emit("copying", total, i + 1, from, to);
    }
    // Every copy reaches the disk before any original goes, so a power cut leaves each file in one folder at least.
    try {
        files_->syncFileSystem(to);
    } catch (const std::exception& e) {
        logWarn(kCategory, "sync failed err=" + describe(e));
        emit("failed", total, total, from, to, "sync new dir failed: " + describe(e));
        return false;
    }
    emit("cleaning", total, total, from, to);
    for (const auto& entry : entries) {
        try {
            cleanItem(source / entry.name, fs::path(to) / entry.name);
        } catch (const std::exception& e) {
            logWarn(kCategory, "remove old item failed=" + entry.name + " err=" + shown(describe(e)));
        }
    }
    forgetOld(from);
    emit("done", total, total, from, to);
    logInfo(kCategory,
            "migrated " + std::to_string(total) + "/" + std::to_string(total) + " items from " + from + " to " + to);
    return true;
}

std::string DataMigrationService::shown(std::string text) const {
    const auto& [root, path] = shownSource_;
    if (root.empty()) return text;
    for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
        const size_t end = at + root.size();
        if (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != ':') {
            at = end;
            continue;
        }
        text.replace(at, root.size(), path);
        at += path.size();
    }
    return text;
}

void DataMigrationService::copyItemMerging(const fs::path& source, const fs::path& target) {
    const auto src = files_->info(source);
    if (!src) return;
    const auto dst = files_->info(target);
    if (!src->isFolder()) {
        if (dst) {
            logDebug(kCategory, "skip existing file: " + target.string());
            return;
        }
        copyNew(source, target, false);
        return;
    }
    if (dst && dst->isFolder()) {
        removeOwnStaleTemporaries(target);
        for (const auto& child : files_->list(source)) copyItemMerging(source / child.name, target / child.name);
        return;
    }
    if (dst) {
        // A file (or link) where the folder goes is kept under a free "<name>.bak" name rather than deleted.
        const std::string name = target.filename().string();
        for (int n = 1;; ++n) {
            const fs::path aside = target.parent_path() / (name + ".bak" + (n == 1 ? "" : std::to_string(n)));
            if (files_->info(aside)) continue;
            files_->move(target, aside);
            logWarn(kCategory, "moved aside item=" + target.string() + " to=" + aside.string());
            break;
        }
    }
    copyNew(source, target, true);
}

void DataMigrationService::copyNew(const fs::path& source, const fs::path& target, bool sourceIsFolder) {
    if (!sourceIsFolder) {
        if (files_->copyFile(source, target, false) == CopyResult::skipped) {
            logWarn(kCategory, "skipped special file item=" + shown(source.string()));
        }
        return;
    }
    files_->createFolder(target, false);
    for (const auto& child : files_->list(source)) copyItemMerging(source / child.name, target / child.name);
}

bool DataMigrationService::cleanItem(const fs::path& oldItem, const fs::path& newItem) {
    const auto item = files_->info(oldItem);
    if (!item) return true;
    switch (item->kind) {
        case FileKind::folder: {
            bool allGone = true;
            for (const auto& child : files_->list(oldItem)) {
                allGone = cleanItem(oldItem / child.name, newItem / child.name) && allGone;
            }
            return allGone && files_->removeEmptyFolder(oldItem);
        }
        case FileKind::special: return false;  // never copied; it stays where it is
        case FileKind::regular:
        case FileKind::link:
            if (!files_->sameContent(oldItem, newItem)) {
                logWarn(kCategory, "kept conflicting item=" + shown(oldItem.string()));
                return false;
            }
            files_->remove(oldItem);
            return true;
    }
    return false;
}

}  // namespace qiro
