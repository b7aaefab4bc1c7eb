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
// A move is recorded (DataMoveRecord) before the data-folder setting names the new folder, and the record goes once
// the move is done: a process that ends in the middle leaves the record, and the next start finishes the move on the
// migration queue. A recorded move keeps to the folder it recorded: while that folder is away (a drive not mounted
// yet) or another folder stands at its path, the move fails with the reason and stays on record. Every folder a move
// merges into loses the temporaries that an interrupted copy or write left there (atomicTemporaryName's, untouched
// for kStaleTemporaryAge).
#include "core/EventSink.h"
#include "core/Executor.h"
#include "core/Json.h"
#include "core/SharedInstance.h"
#include "foundation/DataMoveRecord.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro {

class FileOperations;

// A move of the data folder as the rules allow it, built only by check(): both paths absolute without a NUL, both
// folders named "Qiro.data" (the new one also where its links lead), neither inside the other. A refused request
// still travels, so that the run reports the refusal as it ends.
class DataMoveRequest {
public:
    enum class Refusal { none, unusablePath, oldName, newName, nested };
    static DataMoveRequest check(std::string from, std::string to);

    const std::string& from() const { return from_; }
    const std::string& to() const { return to_; }
    Refusal refusal() const { return refusal_; }
    // The same folder through another form of its path: nothing to move.
    bool same() const { return same_; }
    // Why the move is refused, as the pages read it.
    std::string reason() const;

private:
    DataMoveRequest() = default;

    std::string from_, to_;
    Refusal refusal_ = Refusal::none;
    bool same_ = false;
};

class DataMigrationService : public SharedInstance<DataMigrationService>,
                             public std::enable_shared_from_this<DataMigrationService> {
public:
    static constexpr const char* kEvent = "data_dir_migration";
    static constexpr const char* kQueueLabel = "com.hollwick.qiro.data-migration";
    static constexpr const char* kRecordFileName = DataMoveRecord::kFileName;
    static constexpr const char* kMarkerFileName = DataMoveRecord::kMarkerFileName;
    // Stops access to a folder and deletes its stored bookmark.
    using ForgetBookmark = std::function<void(const std::string& path)>;
    using SignRecord = DataMoveRecord::Sign;

    // `queue` runs every migration, one after the other (a serial queue in the host); `userDataDir` is the base
    // folder whose "Qiro.data" is the default data folder, whose bookmark is never forgotten. Without `sign` no
    // record is ever trusted by a later start.
    DataMigrationService(std::shared_ptr<FileOperations> files, std::filesystem::path userDataDir,
                         std::shared_ptr<EventSink> events, ForgetBookmark forgetBookmark,
                         std::shared_ptr<Executor> queue, SignRecord sign = nullptr);

    // The busy guard: sets the flag and answers true, or answers false when it is already set.
    bool tryBegin();
    // Clears the flag.
    void end();
    bool isMigrating() const;

    // Queues the run of the request and returns at once; the flag, set by the caller, is cleared after the run's
    // last event. The queued work holds the service weakly.
    void migrate(DataMoveRequest request);
    void migrate(const std::string& from, const std::string& to);
    // One whole run on the calling thread; every outcome is an event, nothing is thrown. A run that ends "done", or
    // that is refused for good (its paths), drops the record of the move; after any other "failed" the record stays,
    // so the next start tries again. The move recorded last by this service for the same paths holds it to the
    // folder recorded.
    void runMigration(const DataMoveRequest& request);
    void runMigration(const std::string& from, const std::string& to);

    // Records a move about to start (DataMoveRecord::write). Throws ErrorException, also while another move is on
    // record (a failed one, or one that cannot be read): what never left its old folder stays on record.
    // dropRecordedMove removes the record and its markers (a folder change without a move, or a move that never
    // started); errors are only logged. `folders`: the data folders before and after the change, whose markers go
    // with a record that cannot be read.
    void recordMove(const std::string& from, const std::string& to);
    void dropRecordedMove(const std::vector<std::string>& folders = {});
    // True when a record is there, readable or not (or when that cannot be told).
    bool moveOnRecord();
    // The record settled for the data folder `dataDir` by the caller that holds the busy flag (a new move about to
    // be recorded): what the person is told while it stays on record (DataMoveRecord's table).
    DataMoveStanding settleHoldingFlag(const std::string& dataDir);

    // What the record says of the data folder `dataDir`, for the start-up and the pages, before anything makes or
    // reads that folder: DataMoveRecord::settle, which drops a record that has ended. With `tellPages`, and while no
    // folder operation runs, a record that stays is told to the pages as one "data_dir_migration" "failed" event.
    enum class RecordedMove {
        none,              // nothing to finish for `dataDir`: it is used as it is
        waitingForFolder,  // a move into `dataDir` is on record but the folder there is not the one it went to
        resumable,         // a move into `dataDir` is on record and its new folder is there
    };
    RecordedMove recordedMoveInto(const std::string& dataDir, bool tellPages = false);
    // Finishes a resumable move into `dataDir` as a page-started move runs: busy flag set now, the run on the
    // queue with its events, the flag cleared after the last one, then `whenOver` (on the queue's thread). False,
    // and nothing queued, when no such move is on record or another folder operation runs.
    bool resumeRecordedMove(const std::string& dataDir, std::function<void()> whenOver);
    // The same run on the calling thread, busy flag set for it; the caller holds no flag. True when a move ran.
    bool finishRecordedMove(const std::string& dataDir);

private:
    bool finishRecordedMoveHoldingFlag(const std::string& dataDir);

    // runMigration's steps: true when the move is over for good ("done", or paths that can never be moved).
    // `recorded`: the record the move must keep to; none for a move not on record. `replayed`: a record found at a
    // start rather than one this process just wrote.
    bool moveContents(const DataMoveRequest& request, const RecordedDataMove* recorded, bool replayed);
    // Ends a run whose old path now holds another folder than the one recorded: the move stays on record.
    bool refuseOtherFolder(const std::string& from, const std::string& to, const std::string& sourcePath);
    // Drops the record of a run over for good, when it is the record of these paths.
    void dropFinished(const std::string& from, const std::string& to);
    void emit(const std::string& phase, size_t total, size_t copied, const std::string& from, const std::string& to,
              const std::string& error = {});
    void copyItemMerging(const std::filesystem::path& source, const std::filesystem::path& target);
    void copyNew(const std::filesystem::path& source, const std::filesystem::path& target, bool sourceIsFolder);
    // Removes what under `oldItem` has an equal copy at `newItem`, then the folders emptied so; true when `oldItem`
    // is gone.
    bool cleanItem(const std::filesystem::path& oldItem, const std::filesystem::path& newItem);
    void forgetOld(const std::string& from);
    // A path or message as the log and the pages read it: the old folder by its path, not the descriptor it is read
    // by.
    std::string shown(std::string text) const;

    std::shared_ptr<FileOperations> files_;
    const std::filesystem::path userDataDir_;
    std::shared_ptr<EventSink> events_;
    ForgetBookmark forgetBookmark_;
    std::shared_ptr<Executor> queue_;
    DataMoveRecord record_;
    mutable std::mutex lock_;
    bool migrating_ = false;
    // While a run reads the old folder through its descriptor: that root and the folder's path.
    std::pair<std::string, std::string> shownSource_;
    // The move this service recorded last and has not run yet (guarded by lock_).
    std::optional<RecordedDataMove> recorded_;
};

}  // namespace qiro
