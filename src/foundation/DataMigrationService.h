#pragma once
// Moves the data folder's contents from an old folder into a new one in the background: merges them into what the
// new folder holds, flushes the new folder's file system, removes from the old folder what now has an equal copy in
// the new one, forgets the old folder's bookmark and reports every step as "data_dir_migration". Its busy flag is
// also the guard of the folder-changing page actions, so that no folder change starts while a migration runs.
//
// No step leaves a file in neither folder: each file is copied to a temporary and renamed into place, the file
// system is synced before anything is removed, and an old file is removed only when the new folder holds the same
// bytes (one that differs, or was written after its copy, stays).
//
// A move is recorded in the base folder before the data-folder setting names the new folder, and the record goes
// once the move is done: a process that ends in the middle leaves the record, and the next start finishes the move
// before anything reads the library. Every folder a move merges into loses the temporaries that an interrupted
// copy or write left there (atomicTemporaryName's, untouched for kStaleTemporaryAge).
#include "core/EventSink.h"
#include "core/Executor.h"
#include "core/Json.h"
#include "core/SharedInstance.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qiro {

class FileOperations;

class DataMigrationService : public SharedInstance<DataMigrationService>,
                             public std::enable_shared_from_this<DataMigrationService> {
public:
    static constexpr const char* kEvent = "data_dir_migration";
    static constexpr const char* kQueueLabel = "com.hollwick.qiro.data-migration";
    // The record of a move under way, in the base folder: {"from": old path, "to": new path}.
    static constexpr const char* kRecordFileName = "_qo_data_move.json";
    // Stops access to a folder and deletes its stored bookmark.
    using ForgetBookmark = std::function<void(const std::string& path)>;

    // `queue` runs every migration, one after the other (a serial queue in the host); `userDataDir` is the base
    // folder whose "Qiro.data" is the default data folder, whose bookmark is never forgotten.
    DataMigrationService(std::shared_ptr<FileOperations> files, std::filesystem::path userDataDir,
                         std::shared_ptr<EventSink> events, ForgetBookmark forgetBookmark,
                         std::shared_ptr<Executor> queue);

    // The busy guard: sets the flag and answers true, or answers false when it is already set.
    bool tryBegin();
    // Clears the flag.
    void end();
    bool isMigrating() const;

    // Queues runMigration for the two paths and returns at once; the flag, set by the caller, is cleared after the
    // run's last event. The queued work holds the service weakly.
    void migrate(const std::string& from, const std::string& to);
    // One whole run on the calling thread; every outcome is an event, nothing is thrown. A run that ends "done"
    // drops the record of the move; after "failed" the record stays, so the next start tries again.
    void runMigration(const std::string& from, const std::string& to);

    // Records a move about to start (written atomically and flushed), replacing an earlier record; throws
    // ErrorException. dropRecordedMove removes the record (a folder change without a move, or a move that never
    // started); errors are only logged.
    void recordMove(const std::string& from, const std::string& to);
    void dropRecordedMove();
    // For the start-up, before anything reads the data folder: a recorded move whose new path is `currentDataDir`
    // (the process ended after the setting named it) is run to its end on the calling thread, busy flag set, once
    // both folders are there (until then it stays on record); a record naming another folder (the setting never
    // changed) or one that cannot be read is dropped. Nothing is thrown. True when a move ran.
    bool finishRecordedMove(const std::string& currentDataDir);

private:
    // runMigration's steps: true when the move is over for good ("done", or paths that can never be moved).
    bool moveContents(const std::string& from, const std::string& to);
    std::filesystem::path recordFile() const;
    void emit(const std::string& phase, size_t total, size_t copied, const std::string& from, const std::string& to,
              const std::string& error = {});
    void copyItemMerging(const std::filesystem::path& source, const std::filesystem::path& target);
    void copyNew(const std::filesystem::path& source, const std::filesystem::path& target, bool sourceIsFolder);
    // Removes what under `oldItem` has an equal copy at `newItem`, then the folders emptied so; true when `oldItem`
    // is gone.
    bool cleanItem(const std::filesystem::path& oldItem, const std::filesystem::path& newItem);
    void forgetOld(const std::string& from);

    std::shared_ptr<FileOperations> files_;
    const std::filesystem::path userDataDir_;
    std::shared_ptr<EventSink> events_;
    ForgetBookmark forgetBookmark_;
    std::shared_ptr<Executor> queue_;
    mutable std::mutex lock_;
    bool migrating_ = false;
};

}  // namespace qiro
