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
}

JsonDictDb::JsonDictDb(fs::path directory, const WallClock& clock) : directory_(std::move(directory)), clock_(clock) {
    ensureDirectory();
}

void JsonDictDb::ensureDirectory() const {
    std::error_code ec;
    fs::create_directories(directory_, ec);
}

JsonDictDb::Loaded JsonDictDb::load(const std::string& name) const {
    const std::string fileName = name + ".json";
    auto bad = [&](const std::string& line) {
        logWarn(kCategory, line);
        return Loaded{Json::object(), FileState::bad};
    };
    if (!isSinglePathComponent(name)) return bad("read failed " + fileName + ": invalid dictionary name");

    const fs::path file = directory_ / fileName;
    std::error_code ec;
    if (!fs::exists(file, ec) && !ec) return Loaded{Json::object(), FileState::missing};

    int err = 0;
    auto text = readWholeFile(file, &err);
    if (!text) return bad("read failed " + fileName + ": " + Error::fromErrno(err, "").description);

    Json value;
    try {
        value = Json::parse(*text);
    } catch (const Json::exception& e) {
        return bad("read failed " + fileName + ": " + e.what());
    }
    // Only an array or an object is a document; a bare scalar is refused like broken JSON.
    if (!value.is_object() && !value.is_array())
        return bad("read failed " + fileName + ": top level is neither an object nor an array");
    if (!value.is_object()) return bad("non-object payload at " + fileName);
    return Loaded{std::move(value), FileState::good};
}

Json JsonDictDb::read(const std::string& name) const { return load(name).dict; }

std::optional<Json> JsonDictDb::get(const std::string& name, const std::string& key) const {
    Json dict = load(name).dict;
    auto it = dict.find(key);
    if (it == dict.end()) return std::nullopt;
    return std::move(*it);
}

bool JsonDictDb::set(const std::string& name, const std::string& key, const Json& value) {
    Loaded loaded = load(name);
    loaded.dict[key] = value;
    return store(name, loaded.dict, loaded.state);
}

bool JsonDictDb::merge(const std::string& name, const Json& patch) {
    Loaded loaded = load(name);
    if (patch.is_object()) {
        for (auto it = patch.begin(); it != patch.end(); ++it) loaded.dict[it.key()] = it.value();
    }
    return store(name, loaded.dict, loaded.state);
}

bool JsonDictDb::remove(const std::string& name, const std::string& key) {
    Loaded loaded = load(name);
    loaded.dict.erase(key);
    return store(name, loaded.dict, loaded.state);
}

bool JsonDictDb::clear(const std::string& name) { return write(name, Json::object()); }

bool JsonDictDb::write(const std::string& name, const Json& dict) {
    FileState previous = FileState::missing;
    if (isSinglePathComponent(name)) {
        std::error_code ec;
        if (fs::exists(directory_ / (name + ".json"), ec) || ec) previous = load(name).state;
    }
    return store(name, dict, previous);
}

void JsonDictDb::replaceItem(const fs::path& temporary, const fs::path& target) {
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        throw ErrorException(Error::fromErrno(errno, "replace " + target.filename().string()));
}

bool JsonDictDb::moveAside(const fs::path& file, const std::string& fileName) {
    // A bad file that has vanished in the meantime needs no moving.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return true;
    int64_t stamp = clock_.epochMillis();
    fs::path aside;
    for (;;) {
        aside = directory_ / (fileName + ".corrupt-" + std::to_string(stamp));
        if (!fs::exists(fs::symlink_status(aside, ec))) break;
        ++stamp;  // never overwrite an earlier copy
    }
    if (std::rename(file.c_str(), aside.c_str()) != 0) {
        logError(kCategory, "write failed " + fileName + ": cannot move the unreadable file aside: " +
                                Error::fromErrno(errno, "").description);
        return false;
    }
    logWarn(kCategory, "moved unreadable " + fileName + " aside to " + aside.filename().string());
    return true;
}

bool JsonDictDb::store(const std::string& name, const Json& dict, FileState previous) {
    const std::string fileName = name + ".json";
    if (!isSinglePathComponent(name)) {
        logError(kCategory, "write failed " + fileName + ": invalid dictionary name");
        return false;
    }
    ensureDirectory();
    const fs::path file = directory_ / fileName;
    const fs::path temporary = directory_ / (fileName + ".tmp." + makeUuid().substr(0, 8));
    try {
        const std::string text = toFileText(dict);
        writeFileAtomically(temporary, text);
        if (previous == FileState::bad && !moveAside(file, fileName)) {
            std::error_code ec;
            fs::remove(temporary, ec);
            return false;
        }
        replaceItem(temporary, file);
        return true;
    } catch (const ErrorException& e) {
        std::error_code ec;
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
