/*
 * Keeps an unfinished folder move on disk so that a later start can recognise it. write() lays
 * down a note, then a marker with the move's uuid in the new and the old folder, and the record
 * with its signature last; drop() takes the record away first and the note last. settle() is where
 * these meet: it reads the record, compares it with the current data folder, drops it once it has
 * ended, and otherwise answers resume or hold with a text for the person. Folders are recognised
 * by marker or by device and inode, since another folder can stand at the same path. Nothing about
 * a move is cached here: each call reads the disk again.
 */
#include "foundation/DataMoveRecord.h"

#include "core/Error.h"
#include "core/FileIO.h"
#include "core/Sha256.h"
#include "core/Uuid.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "platform/FileOperations.h"

#include <cerrno>
#include <exception>

namespace qiro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCategory = "DataMigration";
// A record is two paths and a few short fields; anything longer is not one.
constexpr size_t kRecordLimit = 64 * 1024;
// A marker file holds just the uuid text of one move, so this bound leaves ample room.
constexpr size_t kMarkerLimit = 256;
constexpr unsigned kPrivateMode = 0600;

// Follows the parser's events up to the top-level "from" and keeps its text; a text cut short or damaged after it
// still gives it. Builds nothing, recurses nowhere.
class FromReader final : public nlohmann::json_sax<Json> {
public:
    // Filled at most once, because string() stops the parser as soon as it has the text.
    std::optional<std::string> from;

    // Every scalar but a string ends in value(): it uses up a pending "from" key, so {"from": 5}
    // gives nothing.
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    // False tells the parser to stop, so what follows is not even looked at: {"from":"/a","to":
    // cut off there still gives "/a".
    bool string(string_t& text) override {
        // Depth 1 is the root object. In {"source":{"from":"/x"},"from":"/a"} the inner key is met
        // at depth 2 and passed over, and "/a" is taken.
        if (depth_ == 1 && nextIsFrom_) {
            from = std::move(text);
            return false;
        }
        return value();
    }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        nextIsFrom_ = depth_ == 1 && name == "from";
        return true;
    }
    // Ends the parse without an exception; a "from" read before the damage stays.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // At depth 0 there is no object around the value, so a text that is a bare number or string
    // ends the parse at once.
    bool value() {
        nextIsFrom_ = false;
        return depth_ > 0;
    }
    // The root has to be an object. Deeper levels are counted up to kMaxJsonDepth, and one level
    // more stops the parse.
    bool open(bool object) {
        if (depth_ == 0 && !object) return false;
        nextIsFrom_ = false;
        return ++depth_ <= kMaxJsonDepth;
    }
    // Closing the root brings the depth to 0 and ends the parse. The parser reports a close only
    // after its open, so the unsigned count does not wrap.
    bool close() {
        --depth_;
        return depth_ > 0;
    }

    size_t depth_ = 0;
    bool nextIsFrom_ = false;
};

// The parser's own result is ignored: it is false on damage but also when FromReader stops on
// purpose, so the reader's field is the answer.
std::optional<std::string> fromInText(const std::string& text) {
    FromReader reader;
    try {
        Json::sax_parse(text, &reader);
    } catch (const std::exception&) {}
    return reader.from;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

DataMoveRecord::DataMoveRecord(std::shared_ptr<FileOperations> files, fs::path userDataDir, Sign sign)
    : files_(std::move(files)), userDataDir_(std::move(userDataDir)), sign_(std::move(sign)) {}

fs::path DataMoveRecord::file() const { return userDataDir_ / kFileName; }

fs::path DataMoveRecord::noteFile() const { return userDataDir_ / kNoteFileName; }

// The body must not hold "signature" yet. Without a signer this throws EPERM, which makes write()
// fail before it touches a file and read() answer unreadable. The domain prefix keeps a signature
// made over other data from passing for one of a move record. dump() throws a JSON exception for
// text that is not UTF-8, and both callers catch it.
std::string DataMoveRecord::signatureOf(const Json& body) const {
    if (!sign_) throw ErrorException(Error::fromErrno(EPERM, "sign move record"));
    return sign_(std::string(kSignatureDomain) + body.dump());
}

// Answers true when the look fails, so that a caller does not take an unreachable record for no
// move at all.
bool DataMoveRecord::present() {
    try {
        return files_->info(file()).has_value();
    } catch (const std::exception& e) {
        logWarn(kCategory, "move record cannot be looked at: " + describeError(e));
        return true;
    }
}

// Returns the move as recorded, or throws with its own marker files and note taken back as far as
// they can be. It does not look for an earlier record, so the caller has to rule one out first.
RecordedDataMove DataMoveRecord::write(const std::string& from, const std::string& to) {
    if (!isUsablePath(to)) throw ErrorException(Error::fromErrno(EINVAL, "record move to " + to));
    RecordedDataMove move{from, to, std::nullopt, 0, 0, makeUuid()};
    // The folder at the old path when the move starts is the one moved; a link there (a data folder moved to another
    // disk with a link left behind) moves the folder it names. Nothing there, or a file, leaves nothing to move.
    if (isUsablePath(from) && files_->info(from)) {
        // `from` stays as it was given while `source` takes the resolved path: for a link
        // /a/Qiro.data that leads to /disk/Qiro.data, the record names both, and the marker goes
        // into the second.
        if (const auto resolved = canonicalPath(from)) {
            if (const auto folder = files_->info(*resolved); folder && folder->isFolder()) {
                move.source = *resolved;
                move.sourceDevice = folder->device;
                move.sourceInode = folder->inode;
            }
        }
    }
    // "source" is written even when it is null, because read() insists on the key. With the
    // signature this makes the five fields that read() counts.
    Json body = {{"from", from}, {"to", to}, {"marker", move.marker}, {"source", nullptr}};
    if (move.source) {
        body["source"] = Json{{"dev", move.sourceDevice}, {"ino", move.sourceInode}, {"path", *move.source}};
    }
    // The note carries no signature. It lists the folders that may hold a marker and, when the new
    // folder is already there, its device and inode, by which settle() can know it again without
    // its marker.
    Json note = {{"from", from}, {"to", to}};
    if (const auto target = files_->info(to); target && target->isFolder()) {
        note["to_dev"] = target->device;
        note["to_ino"] = target->inode;
    }
    // Both texts are complete before the first write, so a path that JSON cannot encode fails here
    // with nothing left on disk.
    std::string text;
    std::string noteText;
    try {
        // The right side of an assignment is evaluated first, so the signature covers the body
        // without its own key. read() rebuilds that same body by erasing the key.
        body["signature"] = signatureOf(body);
        text = toFileText(body);
        noteText = toFileText(note);
    } catch (const nlohmann::json::exception& e) {
        throw ErrorException(Error::fromErrno(EINVAL, std::string("record move: ") + e.what()));
    }
    files_->createFolder(userDataDir_, true);
    // The note first and the markers next: a marker is always named by the note, and a record never names a
    // marker that was not written.
    files_->writeAtomically(noteFile(), noteText, kPrivateMode);
    try {
        files_->writeAtomically(fs::path(to) / kMarkerFileName, move.marker, kPrivateMode);
        if (move.source) {
            // The old folder may refuse the write, for example on a read-only disk, and the move
            // is still recorded: identify() then falls back on device and inode. The marker in the
            // new folder has no such exception, and its failure ends the whole write.
            try {
                files_->writeAtomically(fs::path(*move.source) / kMarkerFileName, move.marker, kPrivateMode);
            } catch (const std::exception& e) {
                logWarn(kCategory, "old folder cannot be marked, known by its device and inode: " + describeError(e));
            }
        }
        files_->writeAtomically(file(), text, kPrivateMode);
    } catch (...) {
        // Only markers with this move's uuid go, so one that another move left is kept. The
        // removals log their errors instead of throwing them, so the caller gets the exception
        // that stopped the write.
        removeMarker(to, &move.marker);
        if (move.source) removeMarker(*move.source, &move.marker);
        removeNote();
        throw;
    }
    return move;
}

// `move` is usable only after Read::valid; a damaged record may already have set its device and
// inode. Unreadable means that the file or the signature could not be checked now, damaged that
// the content itself is wrong. In both cases `problem` says why.
DataMoveRecord::Read DataMoveRecord::read(RecordedDataMove& move, std::string& problem) {
    std::string text;
    try {
        if (!files_->info(file())) return Read::absent;
        text = files_->readFile(file(), kRecordLimit);
    } catch (const std::exception& e) {
        problem = describeError(e);
        return Read::unreadable;
    }
    const std::optional<Json> json = parseJson(text);
    if (!json || !json->is_object()) {
        problem = "damaged record";
        return Read::damaged;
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
    // The count is exact, so a record with an additional field is refused even when the five known
    // ones are fine.
    if (!from || !to || !marker || !signature || source == json->end() || marker->empty() || json->size() != 5) {
        problem = "not a record";
        return Read::damaged;
    }
    std::optional<std::string> sourcePath;
    if (!source->is_null()) {
        // Records written before links were resolved name no path: the folder at `from`.
        const auto dev = source->find("dev");
        const auto ino = source->find("ino");
        const auto path = source->find("path");
        const bool withPath = path != source->end();
        // find() on a value that is not an object gives end(), so the lookups above may run before
        // this check. Negative numbers and fractions are refused, as write() stores both ids
        // unsigned.
        if (!source->is_object() || source->size() != (withPath ? 3u : 2u) || dev == source->end() ||
            ino == source->end() || !dev->is_number_unsigned() || !ino->is_number_unsigned() ||
            (withPath && !path->is_string())) {
            problem = "not a record";
            return Read::damaged;
        }
        move.sourceDevice = dev->get<uint64_t>();
        move.sourceInode = ino->get<uint64_t>();
        sourcePath = withPath ? path->get<std::string>() : *from;
    }
    // A copy, because the pointers to the four texts lead into the parsed record and are still
    // needed below.
    Json body = *json;
    body.erase("signature");
    std::string expected;
    try {
        // A signer that fails says nothing about the record, so that case is unreadable rather
        // than damaged.
        expected = signatureOf(body);
    } catch (const ErrorException& e) {
        problem = "cannot check signature: " + e.error().description;
        return Read::unreadable;
    } catch (const nlohmann::json::exception& e) {
        problem = e.what();
        return Read::damaged;
    }
    if (!constantTimeEquals(*signature, expected)) {
        problem = "signature does not match";
        return Read::damaged;
    }
    // The paths and the marker are handed out only once the signature has matched.
    move.from = *from;
    move.to = *to;
    move.marker = *marker;
    move.source = std::move(sourcePath);
    return Read::valid;
}

// Any failure, from a missing file to a wrong type, gives no note, and the callers then go on with
// what they know otherwise.
std::optional<DataMoveRecord::Note> DataMoveRecord::readNote() {
    std::optional<Json> json;
    try {
        if (!files_->info(noteFile())) return std::nullopt;
        json = parseJson(files_->readFile(noteFile(), kRecordLimit));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!json || !json->is_object()) return std::nullopt;
    const auto from = json->find("from");
    const auto to = json->find("to");
    if (from == json->end() || !from->is_string() || to == json->end() || !to->is_string()) return std::nullopt;
    Note note{from->get<std::string>(), to->get<std::string>(), std::nullopt, std::nullopt};
    const auto dev = json->find("to_dev");
    const auto ino = json->find("to_ino");
    // Device and inode count as a pair: with one of them missing or of the wrong type, both stay
    // empty.
    if (dev != json->end() && ino != json->end() && dev->is_number_unsigned() && ino->is_number_unsigned()) {
        note.toDevice = dev->get<uint64_t>();
        note.toInode = ino->get<uint64_t>();
    }
    return note;
}

// The note comes first because it is a separate file that damage to the record does not touch.
// After it comes the record's own text, even one cut short. settle() uses the result for its
// message and drops nothing because of it.
std::optional<std::string> DataMoveRecord::fromOfUnreadable() {
    if (const auto note = readNote()) return note->from;
    try {
        return fromInText(files_->readFile(file(), kRecordLimit));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A marker that is missing or cannot be read counts as not held, so an error here cannot identify
// a folder.
bool DataMoveRecord::holdsMarker(const fs::path& folder, const std::string& marker) {
    try {
        return constantTimeEquals(files_->readFile(folder / kMarkerFileName, kMarkerLimit), marker);
    } catch (const std::exception&) {
        return false;
    }
}

// With `marker` given, a file of another move stays; with null, whatever file or link has the
// marker's name goes. A folder of that name is left alone. Errors are logged, so that a caller's
// remaining cleanup still runs.
void DataMoveRecord::removeMarker(const fs::path& folder, const std::string* marker) {
    if (!isUsablePath(folder.string())) return;
    const fs::path path = folder / kMarkerFileName;
    try {
        const auto item = files_->info(path);
        if (!item || item->isFolder()) return;
        // A link is never a marker of ours: it goes as a link, never followed.
        if (!item->isLink() && marker && !holdsMarker(folder, *marker)) return;
        files_->remove(path);
    } catch (const std::exception& e) {
        logWarn(kCategory, "remove move marker failed err=" + describeError(e));
    }
}

void DataMoveRecord::removeNote() {
    try {
        if (const auto item = files_->info(noteFile()); item && !item->isFolder()) files_->remove(noteFile());
    } catch (const std::exception& e) {
        logWarn(kCategory, "remove move note failed err=" + describeError(e));
    }
}

// `move` is null when the record could not be read. The markers are then removed whatever they
// contain, in `folders` and in the folders that the note and the damaged text name.
void DataMoveRecord::drop(const RecordedDataMove* move, const std::vector<std::string>& folders) {
    // A record that cannot be read still shows, most often, the old folder whose marker goes with it.
    std::optional<std::string> from;
    // This has to be read before the record is removed below.
    if (!move) {
        try {
            from = fromInText(files_->readFile(file(), kRecordLimit));
        } catch (const std::exception&) {}
    }
    try {
        if (files_->info(file())) files_->remove(file());
    } catch (const std::exception& e) {
        logWarn(kCategory, "remove move record failed err=" + describeError(e));
        // The record is still there, so its markers and note stay too, and a later start can still
        // match the folders to it.
        return;
    }
    // The markers after the record, the note last: a record never names a marker already gone, and no marker
    // outlives the note that names it.
    if (move) {
        removeMarker(move->to, &move->marker);
        if (move->source) removeMarker(*move->source, &move->marker);
    }
    // With a valid move this may visit its folders a second time, which does nothing once their
    // markers are gone.
    std::vector<std::string> others = folders;
    if (const auto note = readNote()) {
        others.push_back(note->to);
        others.push_back(note->from);
    }
    if (from) others.push_back(*from);
    for (const auto& folder : others) {
        if (!isUsablePath(folder)) continue;
        const std::string marker = move ? move->marker : std::string();
        removeMarker(folder, move ? &marker : nullptr);
        // write() marks the resolved old folder while the note names it as given, so both forms
        // are tried: the link's own path and the folder it leads to.
        if (const auto resolved = canonicalPath(folder); resolved && *resolved != folder) {
            removeMarker(*resolved, move ? &marker : nullptr);
        }
    }
    removeNote();
}

// A marker with the recorded inode is enough even on another device number, since that number can
// change when a disk is mounted again. Recorded as device 5, inode 90: device 7, inode 90 with the
// marker is sameMarked, without it other; device 5, inode 90 without the marker is same; inode 12
// with the marker, as in a copied folder, is markedOnly.
DataMoveRecord::Source DataMoveRecord::identify(const RecordedDataMove& move, const fs::path& folderPath,
                                                uint64_t device, uint64_t inode) {
    const bool marked = holdsMarker(folderPath, move.marker);
    if (marked && inode == move.sourceInode) return Source::sameMarked;
    if (device == move.sourceDevice && inode == move.sourceInode) return Source::same;
    return marked ? Source::markedOnly : Source::other;
}

// `holding` says that the new folder is not the one the move went to. The advice depends on which
// folders are there, so that the person is not sent to one that is known to be missing.
std::string DataMoveRecord::toldFor(const RecordedDataMove& move, const std::string& dataDir, bool holding) {
    // The old folder as it stands now: whether it is there, is the one recorded, and still holds data.
    enum class Old { missing, other, recorded, cannotTell } old = Old::cannotTell;
    try {
        // A move that recorded no source is told as missing. If the look throws, `old` keeps its
        // first value, cannotTell.
        const auto item = move.source ? files_->info(*move.source) : std::nullopt;
        if (!item) {
            old = Old::missing;
        } else if (!item->isFolder()) {
            old = Old::other;
        } else {
            // A folder known by its marker alone is accepted here, since this only picks the
            // wording; settle() asks for more before it drops a record.
            old = identify(move, *move.source, item->device, item->inode) == Source::other ? Old::other : Old::recorded;
        }
    } catch (const std::exception&) {}
    const std::string from = quoted(move.from);
    // The way out is normally to switch back to the old folder. With that one missing too, the
    // person is asked to choose a folder instead.
    if (holding) {
        if (old == Old::missing) {
            return "the move of the data folder from " + from + " to " + quoted(move.to) +
                   " waits for both folders (neither is there); it goes on at a start when they are back. To end it, "
                   "switch without moving to the folder to use from now on";
        }
        return "the move of the data folder waits for " + quoted(move.to) +
               ", the folder it went to (not there, or another folder at its path); it goes on at a start when that "
               "folder is back. To end it, switch to " +
               from + " without moving";
    }
    switch (old) {
        case Old::missing:
            return "the folder the move started from, " + from +
                   ", is not there; the move goes on at a start when it is back. To end it without what is left "
                   "there, switch without moving to the current folder " +
                   quoted(dataDir);
        case Old::other:
            return "the folder at " + from +
                   " is not the one the move started from. To end that move, switch without moving to the current "
                   "folder " +
                   quoted(dataDir);
        // A folder that could not be looked at is described as one that still holds data.
        case Old::recorded:
        case Old::cannotTell: break;
    }
    return from +
           " still holds data; the move goes on at the next start. Switch to that folder without moving to end "
           "that move";
}

// While `migrating` is true another folder operation is running, so this only answers and removes
// nothing from disk. An empty answer means that nothing has to be finished for `dataDir`; a record
// that stays otherwise comes back with its text and, if it could be read, the move itself.
DataMoveStanding DataMoveRecord::settle(const std::string& dataDir, bool migrating) {
    DataMoveStanding standing;
    RecordedDataMove move;
    std::string problem;
    // The local name hides the member function from here on, so the call needs this->.
    const Read read = this->read(move, problem);
    if (read == Read::absent) {
        // No record: no marker or note of one stays in the folders the start knows.
        if (!migrating) {
            const auto note = readNote();
            for (const auto& folder : {std::optional(dataDir), note ? std::optional(note->to) : std::nullopt,
                                       note ? std::optional(note->from) : std::nullopt}) {
                if (!folder || !isUsablePath(*folder)) continue;
                // With no record there is no uuid to compare with, so a marker found here is a
                // leftover whatever it contains.
                removeMarker(*folder, nullptr);
                if (const auto resolved = canonicalPath(*folder); resolved && *resolved != *folder) {
                    removeMarker(*resolved, nullptr);
                }
            }
            removeNote();
        }
        return standing;
    }
    if (read != Read::valid) {
        logWarn(kCategory, "move record cannot be read, kept: " + problem);
        const auto from = fromOfUnreadable();
        bool fromIsThere = false;
        // If the look fails, the old folder counts as not there, and the advice below names the
        // current folder instead.
        try {
            fromIsThere = from && isUsablePath(*from) && files_->info(*from).has_value();
        } catch (const std::exception&) {}
        standing.told = "a move of the data folder is on record, but its record cannot be read (" + problem + ")";
        if (from) standing.told += "; " + quoted(*from) + " may still hold data";
        standing.told += fromIsThere
                             ? ". Switch to " + quoted(*from) + " without moving to end that move"
                             : ". Switch without moving to the current folder " + quoted(dataDir) + " to end that move";
        return standing;
    }
    if (!isUsablePath(dataDir) || !isUsablePath(move.to) || normalizedPath(move.to) != normalizedPath(dataDir)) {
        // A folder change under way records its move just before the setting names the new folder.
        if (migrating) return standing;
        // The setting names another folder: it never named the new one (the process ended before, when nothing
        // had moved), or the person switched since.
        logInfo(kCategory, "dropped move record: the data folder is not its new folder (to=" + move.to + ")");
        drop(&move);
        return standing;
    }
    // Evidence that nothing is left to move: the folder recorded is there and holds nothing but its marker (or
    // there was nothing to move when the move was recorded).
    bool nothingLeft = !move.source;
    if (move.source) {
        try {
            const auto item = files_->info(*move.source);
            // A missing old folder counts as other and not as emptied: its disk may just not be
            // mounted, and dropping the record would forget the data on it.
            const auto found =
                item && item->isFolder() ? identify(move, *move.source, item->device, item->inode) : Source::other;
            // markedOnly is not enough here: a copy of the folder can be empty while the original
            // still holds files.
            if (found == Source::sameMarked || found == Source::same) {
                nothingLeft = true;
                for (const auto& entry : files_->listKinds(*move.source)) {
                    if (entry.name != kMarkerFileName) nothingLeft = false;
                }
            }
        } catch (const std::exception&) {
            nothingLeft = false;  // cannot tell: it may still hold data
        }
    }
    if (nothingLeft && !migrating) {
        logInfo(kCategory, "dropped move record with nothing left to move (from=" + move.from + ")");
        drop(&move);
        return standing;
    }
    // The new folder is the one the move went to by its marker, or by its device and inode as noted (a marker
    // removed or replaced since). A bare mount point, or nothing, at its path is not.
    bool newIsIt = holdsMarker(move.to, move.marker);
    if (!newIsIt) {
        const auto note = readNote();
        try {
            const auto item = files_->info(move.to);
            // The note has no signature and may come from another move, so its target must be the
            // record's before its numbers count. toInode needs no check of its own, as readNote()
            // sets both or neither.
            newIsIt = note && note->to == move.to && note->toDevice && item && item->isFolder() &&
                      item->device == *note->toDevice && item->inode == *note->toInode;
        } catch (const std::exception&) {}
    }
    standing.start = newIsIt ? DataMoveStanding::Start::resume : DataMoveStanding::Start::hold;
    if (!newIsIt && !migrating) logWarn(kCategory, "interrupted move waits for its folder to=" + move.to);
    // The text is built first because the next line moves `move` away.
    standing.told = toldFor(move, dataDir, !newIsIt);
    standing.move = std::move(move);
    return standing;
}

}  // namespace qiro
