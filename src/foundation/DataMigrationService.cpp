#include "foundation/DataMigrationService.h"

#include "core/Error.h"
#include "core/FileIO.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "platform/FileOperations.h"

#include <exception>
#include <optional>
#include <system_error>

namespace qiro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCategory = "DataMigration";
// A record is two paths; anything longer is not one.
constexpr size_t kRecordLimit = 64 * 1024;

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
                                           std::shared_ptr<Executor> queue)
    : files_(std::move(files)),
      userDataDir_(std::move(userDataDir)),
      events_(std::move(events)),
      forgetBookmark_(std::move(forgetBookmark)),
      queue_(std::move(queue)) {}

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

void DataMigrationService::recordMove(const std::string& from, const std::string& to) {
    files_->createFolder(userDataDir_, true);
    files_->writeAtomically(recordFile(), toFileText(Json{{"from", from}, {"to", to}}));
}

void DataMigrationService::dropRecordedMove() {
    try {
        if (files_->info(recordFile())) files_->remove(recordFile());
    } catch (const std::exception& e) {
        logWarn(kCategory, "remove move record failed err=" + describe(e));
    }
}

bool DataMigrationService::finishRecordedMove(const std::string& currentDataDir) {
    std::optional<Json> record;
    try {
        if (!files_->info(recordFile())) return false;
        record = parseJson(files_->readFile(recordFile(), kRecordLimit));
    } catch (const std::exception& e) {
        logWarn(kCategory, "read move record failed err=" + describe(e));
    }
    const Json* from = record && record->is_object() && record->contains("from") ? &record->at("from") : nullptr;
    const Json* to = record && record->is_object() && record->contains("to") ? &record->at("to") : nullptr;
    if (!from || !to || !from->is_string() || !to->is_string()) {
        logWarn(kCategory, "dropped unreadable move record");
        dropRecordedMove();
        return false;
    }
    const std::string oldPath = from->get<std::string>();
    const std::string newPath = to->get<std::string>();
    if (normalizedPath(newPath) != normalizedPath(currentDataDir)) {
        // The process ended before the setting named the new folder: the old folder is still the whole library.
        logInfo(kCategory, "dropped move record of a move that never started (to=" + newPath + ")");
        dropRecordedMove();
        return false;
    }
    // Both folders were there when the move started; one missing now is more likely an unmounted drive than a
    // finished move, so the move waits on record (and nothing is made at a mount point).
    std::error_code ec;
    if (!fs::is_directory(oldPath, ec) || !fs::is_directory(newPath, ec)) {
        logWarn(kCategory, "interrupted move waits for its folders from=" + oldPath + " to=" + newPath);
        return false;
    }
    if (!tryBegin()) return false;
    logInfo(kCategory, "finishing interrupted move from " + oldPath + " to " + newPath);
    try {
        runMigration(oldPath, newPath);
    } catch (...) {
        end();
        throw;
    }
    end();
    return true;
}

void DataMigrationService::runMigration(const std::string& from, const std::string& to) {
    if (moveContents(from, to)) dropRecordedMove();
}

bool DataMigrationService::moveContents(const std::string& from, const std::string& to) {
    if (normalizedPath(from) == normalizedPath(to)) {
        emit("done", 0, 0, from, to);
        return true;
    }
    if (pathsAreNested(from, to)) {
        emit("failed", 0, 0, from, to, "source and target data directories must not contain each other");
        return true;
    }
    std::vector<FileInfo> entries;
    try {
        const auto old = files_->info(from);
        std::error_code ec;
        const bool isFolder = old && (old->isFolder() || (old->isLink() && fs::is_directory(from, ec)));
        if (!isFolder) {
            emit("done", 0, 0, from, to);
            return true;
        }
        entries = files_->list(from);
    } catch (const std::exception& e) {
        emit("failed", 0, 0, from, to, "list old dir failed: " + describe(e));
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
        emit("failed", total, 0, from, to, "create new dir failed: " + describe(e));
        return false;
    }
    removeOwnStaleTemporaries(to);
    emit("copying", total, 0, from, to);
    for (size_t i = 0; i < total; ++i) {
        const std::string& name = entries[i].name;
        try {
            copyItemMerging(fs::path(from) / name, fs::path(to) / name);
        } catch (const std::exception& e) {
            logWarn(kCategory, "copy failed item=" + name + " err=" + describe(e));
            emit("failed", total, i, from, to, "copy '" + name + "' failed: " + describe(e));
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
            cleanItem(fs::path(from) / entry.name, fs::path(to) / entry.name);
        } catch (const std::exception& e) {
            logWarn(kCategory, "remove old item failed=" + entry.name + " err=" + describe(e));
        }
    }
    forgetOld(from);
    emit("done", total, total, from, to);
    logInfo(kCategory,
            "migrated " + std::to_string(total) + "/" + std::to_string(total) + " items from " + from + " to " + to);
    return true;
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
            logWarn(kCategory, "skipped special file item=" + source.string());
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
                logWarn(kCategory, "kept conflicting item=" + oldItem.string());
                return false;
            }
            files_->remove(oldItem);
            return true;
    }
    return false;
}

}  // namespace qiro
