/*
 * Stores each dictionary as one JSON file and changes it by loading the whole file, altering the
 * copy in memory and replacing the file. Loading yields the dictionary together with the state the
 * file was found in, and each change hands that state on to the storing step. There it decides
 * whether the old file may be replaced, must first be moved aside, or must be left alone, so an
 * empty dictionary that stands for a failed read cannot wipe out a file that may still be good.
 */
#include "foundation/JsonDictDb.h"

#include "core/Error.h"
#include "core/FileIO.h"
#include "core/PathComponent.h"
#include "core/Uuid.h"
#include "foundation/Logger.h"

#include <cerrno>
#include <cstdio>

namespace fs = std::filesystem;

namespace qiro {

namespace {

constexpr const char* kCategory = "JsonDictDb";
constexpr std::string_view kTemporaryInfix = ".json.tmp.";

bool isUpperHex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// "<name>.json.tmp.<8 upper-case hex digits>".
bool isStoreTemporary(std::string_view name) {
    constexpr size_t kHexDigits = 8;
    // Equal length is refused too, as the part before the infix would be empty; this also keeps
    // the subtraction below from wrapping. With "a.json.tmp.0123ABCD", 19 characters less 8 digits
    // and 10 for the infix puts the infix at index 1.
    if (name.size() <= kTemporaryInfix.size() + kHexDigits) return false;
    const size_t infix = name.size() - kHexDigits - kTemporaryInfix.size();
    return name.substr(infix, kTemporaryInfix.size()) == kTemporaryInfix &&
           isUpperHex(name.substr(name.size() - kHexDigits));
}

}  // namespace

JsonDictDb::JsonDictDb(fs::path directory, const WallClock& clock) : directory_(std::move(directory)), clock_(clock) {
    ensureDirectory();
    removeStaleTemporaries(directory_, isTemporaryName);
}

bool JsonDictDb::isTemporaryName(std::string_view fileName) {
    if (isStoreTemporary(fileName)) return true;
    // Earlier versions wrote the temporary itself through a hidden temporary of its own.
    auto target = atomicTemporaryTarget(fileName);
    return target && isStoreTemporary(*target);
}

void JsonDictDb::ensureDirectory() const {
    std::error_code ec;
    // The error is dropped here; if the folder is still missing, writing the temporary fails later
    // and store reports that.
    fs::create_directories(directory_, ec);
}

std::optional<std::string> JsonDictDb::readItem(const fs::path& file, int* errorCode) const {
    return readWholeFile(file, errorCode);
}

// Returns an empty object in every state but good, so callers that only read need not look at the
// state. Callers that write must pass the whole result to store.
JsonDictDb::Loaded JsonDictDb::load(const std::string& name) const {
    const std::string fileName = name + ".json";
    auto fail = [&](FileState state, const std::string& problem, const std::string& line) {
        logWarn(kCategory, line);
        return Loaded{Json::object(), state, problem};
    };
    auto bad = [&](const std::string& problem) {
        return fail(FileState::bad, problem, "read failed " + fileName + ": " + problem);
    };
    // Checked before the name becomes part of a path, so a name with a separator cannot reach
    // outside the folder.
    if (!isSinglePathComponent(name)) return bad("invalid dictionary name");

    const fs::path file = directory_ / fileName;
    std::error_code ec;
    // Only a clear "not there" ends here. When the check itself fails, the read below goes ahead
    // and its errno tells missing from unreadable.
    if (!fs::exists(file, ec) && !ec) return Loaded{Json::object(), FileState::missing, {}};

    int err = 0;
    auto text = readItem(file, &err);
    if (!text) {
        if (err == ENOENT) return Loaded{Json::object(), FileState::missing, {}};  // removed meanwhile
        const std::string problem = Error::fromErrno(err, "").description;
        return fail(FileState::unreadable, problem, "read failed " + fileName + ": " + problem);
    }

    // Deeper values could not be copied, written back or sent to a page: all recurse once per level.
    if (textNestsDeeperThan(*text, kMaxJsonDepth)) {
        return bad("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    Json value;
    try {
        value = Json::parse(*text);
    } catch (const Json::exception& e) {
        return bad(e.what());
    }
    // Only an array or an object is a document; a bare scalar is refused like broken JSON.
    if (!value.is_object() && !value.is_array()) return bad("top level is neither an object nor an array");
    // Only an array gets this far. It is bad rather than unreadable, so the next write moves it
    // aside and starts afresh.
    if (!value.is_object()) {
        return fail(FileState::bad, "non-object payload", "non-object payload at " + fileName);
    }
    return Loaded{std::move(value), FileState::good, {}};
}
Json JsonDictDb::read(const std::string& name) const { return load(name).dict; }

std::optional<Json> JsonDictDb::get(const std::string& name, const std::string& key) const {
    Json dict = load(name).dict;
    auto it = dict.find(key);
    if (it == dict.end()) return std::nullopt;
    // The dictionary is a local copy, so its value can be moved out.
    return std::move(*it);
}

// On a missing or bad file this starts from an empty object, so the new file holds just this key.
bool JsonDictDb::set(const std::string& name, const std::string& key, const Json& value) {
    Loaded loaded = load(name);
    loaded.dict[key] = value;
    return store(name, loaded.dict, loaded);
}

bool JsonDictDb::merge(const std::string& name, const Json& patch) {
    Loaded loaded = load(name);
    if (patch.is_object()) {
        // The merge is shallow: {"b":{"y":2}} over {"a":1,"b":{"x":1}} gives {"a":1,"b":{"y":2}}.
        // A null in the patch is stored as null and does not remove the key.
        for (auto it = patch.begin(); it != patch.end(); ++it) loaded.dict[it.key()] = it.value();
    }
    return store(name, loaded.dict, loaded);
}

bool JsonDictDb::remove(const std::string& name, const std::string& key) {
    Loaded loaded = load(name);
    loaded.dict.erase(key);
    return store(name, loaded.dict, loaded);
}

bool JsonDictDb::clear(const std::string& name) { return write(name, Json::object()); }

// The old content is not merged in; it is loaded only to learn its state. An invalid name skips
// the load and is refused, and logged, by store alone.
bool JsonDictDb::write(const std::string& name, const Json& dict) {
    Loaded previous{Json(), FileState::missing, {}};
    if (isSinglePathComponent(name)) {
        std::error_code ec;
        if (fs::exists(directory_ / (name + ".json"), ec) || ec) previous = load(name);
    }
    return store(name, dict, previous);
}

void JsonDictDb::replaceItem(const fs::path& temporary, const fs::path& target) {
    // Both paths lie in the same folder, so the rename stays within one file system and readers
    // see either the old file or the new one.
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        throw ErrorException(Error::fromErrno(errno, "replace " + target.filename().string()));
}

// True means the name is free for the new file, whether the bad one was renamed or had already
// gone.
bool JsonDictDb::moveAside(const fs::path& file, const std::string& fileName) {
    try {
        const fs::path aside = moveFileAside(file, clock_.epochMillis());
        logWarn(kCategory, "moved unreadable " + fileName + " aside to " + aside.filename().string());
        return true;
    } catch (const ErrorException& e) {
        if (e.error().code == ENOENT) return true;  // the bad file has vanished in the meantime
        logError(kCategory, "write failed " + fileName + ": cannot move the unreadable file aside: " +
                                Error::fromErrno(e.error().code, "").description);
        return false;
    }
}

bool JsonDictDb::store(const std::string& name, const Json& dict, const Loaded& previous) {
    const std::string fileName = name + ".json";
    // Must come before the state is looked at: load reports an invalid name as bad, which would
    // otherwise lead to moving a file aside.
    if (!isSinglePathComponent(name)) {
        logError(kCategory, "write failed " + fileName + ": invalid dictionary name");
        return false;
    }
    if (previous.state == FileState::unreadable) {
        // What cannot be read may still be good (a file left owned by another user, say): it is kept, never
        // replaced by a dictionary that lacks its content.
        logError(kCategory, "write failed " + fileName + ": the existing file cannot be read: " + previous.problem);
        return false;
    }
    if (nestsDeeperThan(dict, kMaxJsonDepth)) {
        logError(kCategory,
                 "write failed " + fileName + ": nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        return false;
    }
    // Repeated on each write, since the folder may have been removed after construction.
    ensureDirectory();
    const fs::path file = directory_ / fileName;
    // The name has to keep the form isStoreTemporary accepts, or leftovers of a crash would not be
    // cleared at the next construction.
    const fs::path temporary = directory_ / (fileName + ".tmp." + makeUuid().substr(0, 8));
    try {
        // The whole text goes into the temporary in one write; the rename below is the one atomic step.
        writeNewFile(temporary, toFileText(dict));
        // Done only once the new text is on disk, so a failed write, from a full disk for
        // instance, leaves the bad file under its own name.
        if (previous.state == FileState::bad && !moveAside(file, fileName)) {
            std::error_code ec;
            fs::remove(temporary, ec);
            return false;
        }
        replaceItem(temporary, file);
        return true;
    } catch (const ErrorException& e) {
        std::error_code ec;
        // The error code overload does not throw when the temporary was never created.
        fs::remove(temporary, ec);
        logError(kCategory, "write failed " + fileName + ": " + e.error().description);
    } catch (const std::exception& e) {
        std::error_code ec;
        fs::remove(temporary, ec);
        logError(kCategory, "write failed " + fileName + ": " + e.what());
    }
    return false;
}

}  // namespace qiro
