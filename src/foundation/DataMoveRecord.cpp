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
#include <regex>

namespace qiro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCategory = "DataMigration";
// A record is two paths and a few short fields; anything longer is not one.
constexpr size_t kRecordLimit = 64 * 1024;
constexpr size_t kMarkerLimit = 256;

bool isUsablePath(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

std::string describe(const std::exception& e) {
    if (const auto* error = dynamic_cast<const ErrorException*>(&e)) return error->error().description;
    return e.what();
}

// The old path a damaged record's text still shows: records are written with sorted keys, so "from" comes first and
// outlives a cut at the end.
std::optional<std::string> fromInText(const std::string& text) {
    if (const auto json = parseJson(text); json && json->is_object()) {
        const auto it = json->find("from");
        if (it != json->end() && it->is_string()) return it->get<std::string>();
        return std::nullopt;
    }
    static const std::regex from(R"re("from"\s*:\s*("(?:[^"\\]|\\.)*"))re");
    std::smatch match;
    if (!std::regex_search(text, match, from)) return std::nullopt;
    const auto value = parseJson(match[1].str());
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

DataMoveRecord::DataMoveRecord(std::shared_ptr<FileOperations> files, fs::path userDataDir, Sign sign)
    : files_(std::move(files)), userDataDir_(std::move(userDataDir)), sign_(std::move(sign)) {}

fs::path DataMoveRecord::file() const { return userDataDir_ / kFileName; }

std::string DataMoveRecord::signatureOf(const Json& body) const {
    if (!sign_) throw ErrorException(Error::fromErrno(EPERM, "sign move record"));
    return sign_(std::string(kSignatureDomain) + body.dump());
}

bool DataMoveRecord::present() {
    try {
        return files_->info(file()).has_value();
    } catch (const std::exception& e) {
        logWarn(kCategory, "move record cannot be looked at: " + describe(e));
        return true;
    }
}

RecordedDataMove DataMoveRecord::write(const std::string& from, const std::string& to) {
    if (!isUsablePath(to)) throw ErrorException(Error::fromErrno(EINVAL, "record move to " + to));
    RecordedDataMove move{from, to, std::nullopt, 0, 0, makeUuid()};
    // The folder at the old path when the move starts is the one moved; a link there (a data folder moved to another
    // disk with a link left behind) moves the folder it names. Nothing there, or a file, leaves nothing to move.
    if (isUsablePath(from) && files_->info(from)) {
        if (const auto resolved = canonicalPath(from)) {
            if (const auto folder = files_->info(*resolved); folder && folder->isFolder()) {
                move.source = *resolved;
                move.sourceDevice = folder->device;
                move.sourceInode = folder->inode;
            }
        }
    }
    Json body = {{"from", from}, {"to", to}, {"marker", move.marker}, {"source", nullptr}};
    if (move.source) {
        body["source"] = Json{{"dev", move.sourceDevice}, {"ino", move.sourceInode}, {"path", *move.source}};
    }
    std::string text;
    try {
        body["signature"] = signatureOf(body);
        text = toFileText(body);
    } catch (const nlohmann::json::exception& e) {
        throw ErrorException(Error::fromErrno(EINVAL, std::string("record move: ") + e.what()));
    }
    files_->createFolder(userDataDir_, true);
    // The markers first: a record never names a marker that was not written.
    files_->writeAtomically(fs::path(to) / kMarkerFileName, move.marker);
    if (move.source) {
        try {
            files_->writeAtomically(fs::path(*move.source) / kMarkerFileName, move.marker);
        } catch (const std::exception& e) {
            logWarn(kCategory, "old folder cannot be marked, known by its device and inode: " + describe(e));
        }
    }
    try {
        files_->writeAtomically(file(), text);
    } catch (...) {
        removeMarker(to, &move.marker);
        if (move.source) removeMarker(*move.source, &move.marker);
        throw;
    }
    return move;
}

DataMoveRecord::Read DataMoveRecord::read(RecordedDataMove& move, std::string& problem) {
    std::string text;
    try {
        if (!files_->info(file())) return Read::absent;
        text = files_->readFile(file(), kRecordLimit);
    } catch (const ErrorException& e) {
        problem = e.error().description;
        // Too large or a link is not a record this host wrote; anything else (EACCES, EIO) may be one read later.
        const int code = e.error().domain == "POSIX" ? e.error().code : 0;
        return code == EFBIG || code == ELOOP ? Read::invalid : Read::unreadable;
    }
    const std::optional<Json> json = parseJson(text);
    if (!json) {
        // Written whole and flushed, a record that does not parse was damaged since (a disk fault, a restore).
        problem = "damaged record";
        return Read::unreadable;
    }
    if (!json->is_object()) {
        problem = "not a record";
        return Read::invalid;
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
        return Read::invalid;
    }
    std::optional<std::string> sourcePath;
    if (!source->is_null()) {
        // Records written before links were resolved name no path: the folder at `from`.
        const auto dev = source->find("dev");
        const auto ino = source->find("ino");
        const auto path = source->find("path");
        const bool withPath = path != source->end();
        if (!source->is_object() || source->size() != (withPath ? 3u : 2u) || dev == source->end() ||
            ino == source->end() || !dev->is_number_unsigned() || !ino->is_number_unsigned() ||
            (withPath && !path->is_string())) {
            problem = "not a record";
            return Read::invalid;
        }
        move.sourceDevice = dev->get<uint64_t>();
        move.sourceInode = ino->get<uint64_t>();
        sourcePath = withPath ? path->get<std::string>() : *from;
    }
    Json body = *json;
    body.erase("signature");
    std::string expected;
    try {
        expected = signatureOf(body);
    } catch (const ErrorException& e) {
        // Without the secret nothing can be told of the record: it stays for a start that can.
        problem = "cannot check signature: " + e.error().description;
        return Read::unreadable;
    } catch (const nlohmann::json::exception& e) {
        problem = e.what();
        return Read::invalid;
    }
    if (!constantTimeEquals(*signature, expected)) {
        problem = "signature does not match";
        return Read::invalid;
    }
    move.from = *from;
    move.to = *to;
    move.marker = *marker;
    move.source = std::move(sourcePath);
    return Read::valid;
}

bool DataMoveRecord::holdsMarker(const fs::path& folder, const std::string& marker) {
    try {
        return constantTimeEquals(files_->readFile(folder / kMarkerFileName, kMarkerLimit), marker);
    } catch (const ErrorException&) {
        return false;
    }
}

void DataMoveRecord::removeMarker(const fs::path& folder, const std::string* marker) {
    if (!isUsablePath(folder.string())) return;
    const fs::path path = folder / kMarkerFileName;
    try {
        const auto item = files_->info(path);
        if (!item || item->isFolder()) return;
        if (marker && !holdsMarker(folder, *marker)) return;
        files_->remove(path);
    } catch (const std::exception& e) {
        logWarn(kCategory, "remove move marker failed err=" + describe(e));
    }
}

void DataMoveRecord::drop(const RecordedDataMove* move, const std::vector<std::string>& folders) {
    // A record that cannot be read still shows, most often, the old folder whose marker goes with it.
    std::optional<std::string> from;
    if (!move) {
        try {
            from = fromInText(files_->readFile(file(), kRecordLimit));
        } catch (const ErrorException&) {}
    }
    try {
        if (files_->info(file())) files_->remove(file());
    } catch (const std::exception& e) {
        logWarn(kCategory, "remove move record failed err=" + describe(e));
        return;
    }
    // The markers after the record: a record never names a marker already gone.
    if (move) {
        removeMarker(move->to, &move->marker);
        if (move->source) removeMarker(*move->source, &move->marker);
    } else {
        for (const auto& folder : folders) removeMarker(folder, nullptr);
        if (from && isUsablePath(*from)) removeMarker(canonicalPath(*from).value_or(*from), nullptr);
    }
}

std::optional<std::string> DataMoveRecord::folderHoldingData() {
    RecordedDataMove move;
    std::string problem;
    switch (read(move, problem)) {
        case Read::absent: return std::nullopt;
        case Read::valid: return move.from;
        case Read::unreadable:
        case Read::invalid: break;
    }
    try {
        return fromInText(files_->readFile(file(), kRecordLimit));
    } catch (const ErrorException&) {
        return std::nullopt;
    }
}

bool DataMoveRecord::sourceGoneOrEmpty(const RecordedDataMove& move) {
    if (!move.source || !isUsablePath(*move.source)) return true;
    try {
        const auto item = files_->info(*move.source);
        if (!item || !item->isFolder()) return true;
        for (const auto& entry : files_->listKinds(*move.source)) {
            if (entry.name != kMarkerFileName) return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;  // cannot tell: it may still hold data
    }
}

DataMoveRecord::State DataMoveRecord::inspect(const std::string& dataDir, bool migrating, RecordedDataMove& move) {
    std::string problem;
    switch (read(move, problem)) {
        case Read::absent:
            // A marker whose record is gone marks nothing.
            if (!migrating && isUsablePath(dataDir)) removeMarker(dataDir, nullptr);
            return State::none;
        case Read::unreadable:
            logWarn(kCategory, "move record cannot be read, kept: " + problem);
            return State::unreadable;
        case Read::invalid:
            logWarn(kCategory, "dropped move record that this installation did not write: " + problem);
            drop(nullptr, migrating ? std::vector<std::string>() : std::vector<std::string>{dataDir});
            return State::none;
        case Read::valid: break;
    }
    if (!isUsablePath(dataDir) || !isUsablePath(move.to) || normalizedPath(move.to) != normalizedPath(dataDir)) {
        // A folder change under way records its move just before the setting names the new folder.
        if (migrating) return State::none;
        // The process ended before the setting named the new folder: the old folder is still the whole library.
        logInfo(kCategory, "dropped move record of a move that never started (to=" + move.to + ")");
        drop(&move);
        return State::none;
    }
    // An unmounted drive leaves its bare mount point, or nothing, at the path: the move waits for its folder, unless
    // there is nothing left to move.
    if (!holdsMarker(move.to, move.marker)) {
        if (sourceGoneOrEmpty(move)) {
            logInfo(kCategory, "dropped move record with nothing left to move (from=" + move.from + ")");
            drop(&move);
            return State::none;
        }
        logWarn(kCategory, "interrupted move waits for its folder to=" + move.to);
        return State::waitingForFolder;
    }
    return State::resumable;
}

DataMoveRecord::Source DataMoveRecord::identify(const RecordedDataMove& move, const fs::path& folderPath,
                                                uint64_t device, uint64_t inode) {
    if (holdsMarker(folderPath, move.marker)) return Source::sameByMarker;
    if (device == move.sourceDevice && inode == move.sourceInode) return Source::same;
    return Source::other;
}

}  // namespace qiro
