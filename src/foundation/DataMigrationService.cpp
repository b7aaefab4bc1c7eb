#include "foundation/DataMigrationService.h"

#include "core/Error.h"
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

// The error's own text, as the pages read it.
std::string describe(const std::exception& e) {
    if (const auto* error = dynamic_cast<const ErrorException*>(&e)) return error->error().description;
    return e.what();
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

void DataMigrationService::runMigration(const std::string& from, const std::string& to) {
    if (normalizedPath(from) == normalizedPath(to)) {
        emit("done", 0, 0, from, to);
        return;
    }
    if (pathsAreNested(from, to)) {
        emit("failed", 0, 0, from, to, "source and target data directories must not contain each other");
        return;
    }
    std::vector<FileInfo> entries;
    try {
        const auto old = files_->info(from);
        std::error_code ec;
        const bool isFolder = old && (old->isFolder() || (old->isLink() && fs::is_directory(from, ec)));
        if (!isFolder) {
            emit("done", 0, 0, from, to);
            return;
        }
        entries = files_->list(from);
    } catch (const std::exception& e) {
        emit("failed", 0, 0, from, to, "list old dir failed: " + describe(e));
        return;
    }
    const size_t total = entries.size();
    if (total == 0) {
        forgetOld(from);
        emit("done", 0, 0, from, to);
        return;
    }
    try {
        files_->createFolder(to, true);
    } catch (const std::exception& e) {
        emit("failed", total, 0, from, to, "create new dir failed: " + describe(e));
        return;
    }
    emit("copying", total, 0, from, to);
    for (size_t i = 0; i < total; ++i) {
        const std::string& name = entries[i].name;
        try {
            copyItemMerging(fs::path(from) / name, fs::path(to) / name);
        } catch (const std::exception& e) {
            logWarn(kCategory, "copy failed item=" + name + " err=" + describe(e));
            emit("failed", total, i, from, to, "copy '" + name + "' failed: " + describe(e));
            return;
        }
        emit("copying", total, i + 1, from, to);
    }
    // Every copy reaches the disk before any original goes, so a power cut leaves each file in one folder at least.
    try {
        files_->syncFileSystem(to);
    } catch (const std::exception& e) {
        logWarn(kCategory, "sync failed err=" + describe(e));
        emit("failed", total, total, from, to, "sync new dir failed: " + describe(e));
        return;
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
