#pragma once
// The record of a data-folder move under way, kept in the base folder from just before the setting names the new
// folder until the move is done, so that a start after a crash finishes the move rather than show a library with
// holes. A record is trusted only as this installation wrote it: signed with the installation's grant secret. It names
// the folder moved (the old folder with its links resolved) by its path, its device and inode, and a marker written
// into it (mode 0600); the same marker goes into the new folder. Beside the record lies a plain note of the two
// folders (the setting before the move, and the new folder's device and inode), written first and removed last, so
// that a record that cannot be read still names the folder that may hold data, and no marker outlives both.
//
// One rule. A record ends in exactly three ways:
//   - the move is done;
//   - evidence that nothing is left to move: the old folder is there, is the folder recorded (its device and inode;
//     or its marker and inode, back under another device number), and holds nothing but its marker;
//   - the person's choice: a switch without moving, or the default folder. A start whose setting names another
//     folder than the record's new one sees that choice (or a process that ended before the setting named the new
//     folder, when nothing had moved yet), and drops the record.
// Nothing else ends one. A folder missing, not mounted, unreadable or not recognisable, a record that cannot be read
// or checked, are never evidence: the record stays, and the pages are told what the move waits for and the one
// action that ends it (a switch without moving).
//
// What a start finds, row by row, is the table in DataMoveRecord.md beside this file; the test drives every row.
//
// A new move while a folder operation runs is refused as busy. Every file operation goes through the injected file
// layer.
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

// What a start finds (see the table above).
struct DataMoveStanding {
    enum class Start {
        none,    // nothing to finish: the data folder is used as it is
        resume,  // finish the move into the data folder
        hold,    // the data folder is not the one the move went to: nothing may be made or read there
    };
    Start start = Start::none;
    std::optional<RecordedDataMove> move;  // the record, when it is valid
    // What the pages are told (what the move waits for and the action that ends it); empty when no record is on file.
    std::string told;
};

class DataMoveRecord {
public:
    static constexpr const char* kFileName = "_qo_data_move.json";
    static constexpr const char* kNoteFileName = "_qo_data_move_folders.json";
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
        unreadable,  // there, but it cannot be read now (a read error, a folder at its name)
        damaged,     // read, but not a whole record this installation signed (cut short, altered, another secret)
        valid,
    };
    Read read(RecordedDataMove& move, std::string& problem);
    // True when a record is there, readable or not (or when that cannot be told).
    bool present();

    // Records a move about to start: resolves the old folder, writes the note, the markers (the new folder's first;
    // the old folder's is best effort, its device and inode stand in for it), then the signed record, each written
    // atomically. Throws ErrorException.
    RecordedDataMove write(const std::string& from, const std::string& to);
    // Ends the record: removes it, then the markers (those of `move`, else those of the note's folders and of
    // `folders`), then the note. Errors are only logged.
    void drop(const RecordedDataMove* move, const std::vector<std::string>& folders = {});

    // The one rule, for a start whose data folder is `dataDir` (see the table): drops a record that has ended and
    // the markers no record names, and says what the start does and what the pages are told. `migrating`: a folder
    // operation is under way, whose record may precede the setting; nothing is dropped or removed then.
    DataMoveStanding settle(const std::string& dataDir, bool migrating);

    // Whether the folder opened at the old path is the one the move recorded.
    enum class Source {
        sameMarked,  // its marker and inode (its device number may have changed: a remount)
        same,        // its device and inode, without its marker (the old folder's marker is best effort)
        markedOnly,  // its marker, but another inode: perhaps a copy of the marker
        other,
    };
    Source identify(const RecordedDataMove& move, const std::filesystem::path& folderPath, uint64_t device,
                    uint64_t inode);

private:
    struct Note {
        std::string from;
        std::string to;
        std::optional<uint64_t> toDevice, toInode;
    };
    std::filesystem::path file() const;
    std::filesystem::path noteFile() const;
    std::string signatureOf(const Json& body) const;
    std::optional<Note> readNote();
    // The old path a record that is not valid still shows: the note's, else the text's as far as it parses.
    std::optional<std::string> fromOfUnreadable();
    bool holdsMarker(const std::filesystem::path& folder, const std::string& marker);
    // Removes the marker in `folder`: a link always (never followed), a file when it holds `marker` (any text
    // without one); a folder at its name stays.
    void removeMarker(const std::filesystem::path& folder, const std::string* marker);
    void removeNote();
    std::string toldFor(const RecordedDataMove& move, const std::string& dataDir, bool holding);

    std::shared_ptr<FileOperations> files_;
    const std::filesystem::path userDataDir_;
    Sign sign_;
};

}  // namespace qiro
