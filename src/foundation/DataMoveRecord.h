#pragma once
// The record of a data-folder move under way, kept in the base folder from just before the setting names the new
// folder until the move is done, so that a start after a crash finishes the move rather than show a library with
// holes. A record is trusted only as this installation wrote it: signed with the installation's grant secret. It names
// the folder moved (the old folder with its links resolved) by its path, its device and inode, and a marker written
// into it; the same marker goes into the new folder. A start recognises each folder by its marker, so a drive that
// comes back under another device number is still the folder recorded.
//
// A record that cannot be read or checked is kept as unreadable: it never moves anything and it keeps a new move from
// taking its place, until the person switches folders without moving. Every file operation goes through the injected
// file layer.
#include "core/Json.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

class FileOperations;

// One move as recorded.
struct RecordedDataMove {
    std::string from;  // the old folder's path as the action passed it
    std::string to;    // the new folder's path
    // The folder moved: `from` with its links resolved, and its device and inode when the move was recorded; none
    // when nothing was there to move.
    std::optional<std::string> source;
    uint64_t sourceDevice = 0;
    uint64_t sourceInode = 0;
    std::string marker;  // the text of both folders' markers
};

class DataMoveRecord {
public:
    static constexpr const char* kFileName = "_qo_data_move.json";
    static constexpr const char* kMarkerFileName = ".qiro_data_move";
    // What a record's signature covers begins with this, so no other signed text of the installation can pass for
    // one.
    static constexpr const char* kSignatureDomain = "qiro-data-move-1:";
    // The signature of a text under the installation's grant secret; throws ErrorException when the secret cannot be
    // read. Without it no record is ever trusted.
    using Sign = std::function<std::string(std::string_view text)>;

    DataMoveRecord(std::shared_ptr<FileOperations> files, std::filesystem::path userDataDir, Sign sign);

    enum class Read {
        absent,
        unreadable,  // there, but it cannot be read or checked now (a read error, the secret, a damaged text)
        invalid,     // complete, but not a record this installation wrote (unsigned, altered, another shape)
        valid,
    };
    Read read(RecordedDataMove& move, std::string& problem);
    // True when a record is there, readable or not (or when that cannot be told).
    bool present();

    // Records a move about to start: resolves the old folder, writes the markers (the new folder's first; the old
    // folder's is best effort, its device and inode stand in for it), then the signed record, written atomically.
    // Throws ErrorException.
    RecordedDataMove write(const std::string& from, const std::string& to);
    // Removes the record, then the markers it names (each only while it still holds the record's text); errors are
    // only logged. Without a move (a record that could not be read), the markers in `folders` and in the old folder its
    // text still shows go.
    void drop(const RecordedDataMove* move, const std::vector<std::string>& folders = {});

    // The folder a record on file says still holds data: the old folder of a valid record, else whatever old path its
    // text still shows; none when nothing can be told.
    std::optional<std::string> folderHoldingData();

    // What a start finds for the data folder `dataDir` (see DataMigrationService::recordedMoveInto); the record read
    // is left in `move`. `migrating`: a folder change is under way, whose record may precede the setting.
    enum class State { none, unreadable, waitingForFolder, resumable };
    State inspect(const std::string& dataDir, bool migrating, RecordedDataMove& move);

    // Whether the folder opened as `folderPath` (read through its descriptor's path) is the one the move recorded:
    // its marker, else its device and inode.
    enum class Source { same, sameByMarker, other };
    Source identify(const RecordedDataMove& move, const std::filesystem::path& folderPath, uint64_t device,
                    uint64_t inode);

private:
    std::filesystem::path file() const;
    std::string signatureOf(const Json& body) const;
    bool holdsMarker(const std::filesystem::path& folder, const std::string& marker);
    void removeMarker(const std::filesystem::path& folder, const std::string* marker);
    // True when the recorded old folder is gone or holds nothing but its marker.
    bool sourceGoneOrEmpty(const RecordedDataMove& move);

    std::shared_ptr<FileOperations> files_;
    const std::filesystem::path userDataDir_;
    Sign sign_;
};

}  // namespace qiro
