#include "foundation/DataMigrationService.h"

#include "core/Error.h"
#include "core/FileIO.h"
#include "core/Sha256.h"
#include "core/Uuid.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "platform/FileOperations.h"

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

namespace qiro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCategory = "DataMigration";

// Removes from a folder of the new data folder what interrupted copies and writes left: files named as their
// temporaries (atomicTemporaryName) that nothing has touched for a while.
// Holding at least one of a data folder's folders as a real folder (never through a link).
bool holdsDataFolderLayout(FileOperations& files, const fs::path& folder) {
    for (const char* name : {"captures", "presets", "backgrounds"}) {
        try {
            if (const auto item = files.info(folder / name); item && item->isFolder()) return true;
        } catch (const std::exception&) {}
    }
    return false;
}

void removeOwnStaleTemporaries(const fs::path& folder) {
    const size_t removed =
        removeStaleTemporaries(folder, [](std::string_view name) { return atomicTemporaryTarget(name).has_value(); });
    if (removed > 0)
        logInfo(kCategory, "removed " + std::to_string(removed) + " stale temporaries in " + folder.string());
}

}  // namespace

DataMoveRequest DataMoveRequest::check(std::string from, std::string to) {
    DataMoveRequest r;
    r.from_ = std::move(from);
    r.to_ = std::move(to);
    // The name holds for the new path as given and for where it leads: a link "Qiro.data" to another folder is not
    // a data folder.
    if (!isUsablePath(r.from_) || !isUsablePath(r.to_)) {
        r.refusal_ = Refusal::unusablePath;
    } else if (!hasDataFolderName(r.to_) || !hasDataFolderName(normalizedPath(r.to_))) {
        r.refusal_ = Refusal::newName;
    } else if (pathsAreNested(r.from_, r.to_)) {
        r.refusal_ = Refusal::nested;
    } else if (!hasDataFolderName(r.from_)) {
        r.refusal_ = Refusal::oldName;
    } else if (normalizedPath(r.from_) == normalizedPath(r.to_)) {
        r.same_ = true;
    }
    return r;
}

std::string DataMoveRequest::reason() const {
    switch (refusal_) {
        case Refusal::none: return {};
        case Refusal::unusablePath:
            return "the data folders must be absolute paths (from=" + toScriptString(from_) +
                   ", to=" + toScriptString(to_) + "); nothing was moved";
        case Refusal::oldName: return "the folder at " + from_ + " is not a data folder (Qiro.data); nothing was moved";
        case Refusal::newName: return "the folder at " + to_ + " is not a data folder (Qiro.data); nothing was moved";
        case Refusal::nested: return "source and target data directories must not contain each other";
    }
    return {};
}

DataMigrationService::DataMigrationService(std::shared_ptr<FileOperations> files, fs::path userDataDir,
                                           std::shared_ptr<EventSink> events, ForgetBookmark forgetBookmark,
                                           std::shared_ptr<Executor> queue, SignRecord sign)
    : files_(std::move(files)),
      userDataDir_(std::move(userDataDir)),
      events_(std::move(events)),
      forgetBookmark_(std::move(forgetBookmark)),
      queue_(std::move(queue)),
      record_(files_, userDataDir_, std::move(sign)) {}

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
    migrate(DataMoveRequest::check(from, to));
}

void DataMigrationService::migrate(DataMoveRequest request) {
    queue_->async([weak = weak_from_this(), request = std::move(request)] {
        const auto self = weak.lock();
        if (!self) return;
        try {
            self->runMigration(request);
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

bool DataMigrationService::moveOnRecord() { return record_.present(); }

DataMoveStanding DataMigrationService::settleHoldingFlag(const std::string& dataDir) {
    return record_.settle(dataDir, false);
}

void DataMigrationService::recordMove(const std::string& from, const std::string& to) {
    if (moveOnRecord()) {
        throw ErrorException(Error("DataMigration", -1, "an earlier move of the data folder is still on record"));
    }
    RecordedDataMove move = record_.write(from, to);
    std::lock_guard guard(lock_);
    recorded_ = std::move(move);
}

void DataMigrationService::dropRecordedMove(const std::vector<std::string>& folders) {
    {
        std::lock_guard guard(lock_);
        recorded_.reset();
    }
    // Without a record there may still be the note and markers of one whose write or end was cut short.
    RecordedDataMove move;
    std::string problem;
    const auto read = record_.read(move, problem);
    record_.drop(read == DataMoveRecord::Read::valid ? &move : nullptr, folders);
}

DataMigrationService::RecordedMove DataMigrationService::recordedMoveInto(const std::string& dataDir, bool tellPages) {
    const bool migrating = isMigrating();
    const DataMoveStanding standing = record_.settle(dataDir, migrating);
    if (tellPages && !migrating && !standing.told.empty()) {
        emit("failed", 0, 0, standing.move ? standing.move->from : std::string(),
             standing.move ? standing.move->to : dataDir, standing.told + ".");
    }
    switch (standing.start) {
        case DataMoveStanding::Start::none: return RecordedMove::none;
        case DataMoveStanding::Start::hold: return RecordedMove::waitingForFolder;
        case DataMoveStanding::Start::resume: return RecordedMove::resumable;
    }
    return RecordedMove::none;
}

bool DataMigrationService::finishRecordedMoveHoldingFlag(const std::string& dataDir) {
    // The flag is this run's own: the record is settled as a start finds it.
    const DataMoveStanding standing = record_.settle(dataDir, false);
    if (standing.start != DataMoveStanding::Start::resume || !standing.move) return false;
    const RecordedDataMove& move = *standing.move;
    logInfo(kCategory, "finishing interrupted move from " + move.from + " to " + move.to);
    if (moveContents(DataMoveRequest::check(move.from, move.to), &move, true)) dropFinished(move.from, move.to);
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
    runMigration(DataMoveRequest::check(from, to));
}

void DataMigrationService::runMigration(const DataMoveRequest& request) {
    std::optional<RecordedDataMove> recorded;
    {
        std::lock_guard guard(lock_);
        if (recorded_ && recorded_->from == request.from() && recorded_->to == request.to()) recorded = recorded_;
    }
    if (moveContents(request, recorded ? &*recorded : nullptr, false)) dropFinished(request.from(), request.to());
}

void DataMigrationService::dropFinished(const std::string& from, const std::string& to) {
    {
        std::lock_guard guard(lock_);
        recorded_.reset();
    }
    RecordedDataMove move;
    std::string problem;
    if (record_.read(move, problem) == DataMoveRecord::Read::valid && move.from == from && move.to == to) {
        record_.drop(&move);
    }
}

bool DataMigrationService::moveContents(const DataMoveRequest& request, const RecordedDataMove* recorded,
                                        bool replayed) {
    const std::string& from = request.from();
    const std::string& to = request.to();
    // Paths no data folder has can never be moved: the run is over for good, and says why.
    if (request.refusal() != DataMoveRequest::Refusal::none && request.refusal() != DataMoveRequest::Refusal::nested) {
        logWarn(kCategory, "refused move: " + request.reason());
        emit("failed", 0, 0, from, to, request.reason());
        return true;
    }
    if (request.same()) {
        emit("done", 0, 0, from, to);
        return true;
    }
    if (request.refusal() == DataMoveRequest::Refusal::nested) {
        emit("failed", 0, 0, from, to, request.reason());
        return true;
    }
    // Nothing to move when the move started: over, whatever appeared at the path since.
    if (recorded && !recorded->source) {
        emit("done", 0, 0, from, to);
        return true;
    }
    // The folder moved is the one the old path names, its links resolved (a data folder moved to another disk with a
    // link left behind); a recorded move keeps to the folder it recorded. It is opened once, without following a
    // link, and read through what that opening gives: a folder put at its path later, or a link swapped in, is never
    // moved.
    const std::string sourcePath = recorded ? *recorded->source : canonicalPath(from).value_or(from);
    std::unique_ptr<OpenedFolder> folder;
    try {
        folder = files_->openFolder(sourcePath);
    } catch (const std::exception& e) {
        const auto* error = dynamic_cast<const ErrorException*>(&e);
        const int err = error && error->error().domain == "POSIX" ? error->error().code : 0;
        if (!recorded && (err == ENOENT || err == ENOTDIR || err == ELOOP)) {
            if (err != ENOENT) logWarn(kCategory, "old folder is not a folder, nothing moved: " + from);
            emit("done", 0, 0, from, to);
            return true;
        }
        if (recorded && err == ENOENT) {
            // A drive not mounted yet, a network share away: the move stays on record and goes on when it is back.
            logWarn(kCategory, "the folder the move started from is away, kept on record: " + sourcePath);
            emit("failed", 0, 0, from, to,
                 "old folder is not available: " + from + "; the move goes on when it is back");
            return false;
        }
        if (recorded && (err == ENOTDIR || err == ELOOP)) return refuseOtherFolder(from, to, sourcePath);
        emit("failed", 0, 0, from, to, "list old dir failed: " + describeError(e));
        return false;
    }
    const fs::path source = folder->path;
    // A recorded move knows its folder by the marker written into it and its inode (a remount changes the device
    // number), else by its device and inode. A folder a start finds by its device and inode alone (an inode may be
    // reused), or by its marker alone (a marker may be copied), moves only a data folder.
    auto found = DataMoveRecord::Source::sameMarked;
    if (recorded) {
        found = record_.identify(*recorded, source, folder->info.device, folder->info.inode);
        if (found == DataMoveRecord::Source::other) return refuseOtherFolder(from, to, sourcePath);
    }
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
        emit("failed", 0, 0, from, to, "list old dir failed: " + shown(describeError(e)));
        return false;
    }
    const bool onlyADataFolder = found == DataMoveRecord::Source::markedOnly ||
                                 (found == DataMoveRecord::Source::same && replayed && !entries.empty());
    if (onlyADataFolder && !holdsDataFolderLayout(*files_, source)) {
        logWarn(kCategory, "old folder does not hold a data folder, kept on record: " + from);
        emit("failed", 0, 0, from, to, "the folder at " + from + " does not hold a data folder; nothing was moved");
        return false;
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
        emit("failed", total, 0, from, to, "create new dir failed: " + describeError(e));
        return false;
    }
    removeOwnStaleTemporaries(to);
    emit("copying", total, 0, from, to);
    for (size_t i = 0; i < total; ++i) {
        const std::string& name = entries[i].name;
        try {
            copyItemMerging(source / name, fs::path(to) / name);
        } catch (const std::exception& e) {
            logWarn(kCategory, "copy failed item=" + name + " err=" + shown(describeError(e)));
            emit("failed", total, i, from, to, "copy '" + name + "' failed: " + shown(describeError(e)));
            return false;
        }
        emit("copying", total, i + 1, from, to);
    }
    // Every copy reaches the disk before any original goes, so a power cut leaves each file in one folder at least.
    try {
        files_->syncFileSystem(to);
    } catch (const std::exception& e) {
        logWarn(kCategory, "sync failed err=" + describeError(e));
        emit("failed", total, total, from, to, "sync new dir failed: " + describeError(e));
        return false;
    }
    emit("cleaning", total, total, from, to);
    for (const auto& entry : entries) {
        try {
            cleanItem(source / entry.name, fs::path(to) / entry.name);
        } catch (const std::exception& e) {
            logWarn(kCategory, "remove old item failed=" + entry.name + " err=" + shown(describeError(e)));
        }
    }
    forgetOld(from);
    emit("done", total, total, from, to);
    logInfo(kCategory,
            "migrated " + std::to_string(total) + "/" + std::to_string(total) + " items from " + from + " to " + to);
    return true;
}

bool DataMigrationService::refuseOtherFolder(const std::string& from, const std::string& to,
                                             const std::string& sourcePath) {
    logWarn(kCategory, "the folder at " + sourcePath + " is not the one the move started from, kept on record");
    emit("failed", 0, 0, from, to,
         "the folder at " + from + " is not the one the move started from; nothing was moved");
    return false;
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
