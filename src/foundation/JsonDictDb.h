#pragma once
// Named dictionaries, each a JSON object in "<name>.json" inside one folder, written pretty-printed with sorted
// keys through a temporary file "<name>.json.tmp.<8 hex digits>" that then replaces the old one. Nothing is
// cached: every call reads the file.
//
// The store takes no lock. Its users run reads (get, read, readAll) as synchronous blocks on queue() and changes
// (set, merge, remove, clear, write) as synchronous barrier blocks, so each read-modify-write runs alone and
// concurrent changes never lose each other's keys.
#include "core/Dispatch.h"
#include "core/Json.h"
#include "core/Time.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qiro {

class JsonDictDb {
public:
    // Creates the folder (a failure is ignored) and removes the temporaries a crashed writer left there more than a
    // minute ago. `clock` stamps the names of bad files moved aside.
    explicit JsonDictDb(std::filesystem::path directory, const WallClock& clock = SystemWallClock::instance());
    virtual ~JsonDictDb() = default;
    JsonDictDb(const JsonDictDb&) = delete;
    JsonDictDb& operator=(const JsonDictDb&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    DispatchQueue& queue() const { return queue_; }

    void ensureDirectory() const;

    // The whole dictionary: an empty object when the file is missing (silently), cannot be read, is bad (broken
    // JSON, not an object, nested deeper than kMaxJsonDepth) or the name is not a single path component (with a
    // warning).
    Json read(const std::string& name) const;
    Json readAll(const std::string& name) const { return read(name); }
    std::optional<Json> get(const std::string& name, const std::string& key) const;

    // Each change reads the dictionary, applies itself and writes once; true when the file was written.
    bool set(const std::string& name, const std::string& key, const Json& value);
    bool merge(const std::string& name, const Json& patch);  // every pair of an object patch replaces its key
    bool remove(const std::string& name, const std::string& key);  // writes even when the key was absent
    bool clear(const std::string& name);                            // leaves a file holding an empty object

    // Writes the dictionary (an object). On failure the old file stays as it was, no temporary file is left, an
    // error line is logged and false is returned. A file whose bytes were read but are not a usable JSON object is
    // first renamed to "<name>.json.corrupt-<epoch ms>" with a warning, so its content is not lost. A file that
    // exists but cannot be read (no permission, a folder in its place) is never replaced: the write fails. A
    // dictionary nested deeper than kMaxJsonDepth is not written (it could not be read again): the write fails.
    bool write(const std::string& name, const Json& dict);

    // True for the names of the store's own temporary files (as left by a crash while writing).
    static bool isTemporaryName(std::string_view fileName);

protected:
    // Moves the written temporary file onto the target; throws ErrorException. Tests override it.
    virtual void replaceItem(const std::filesystem::path& temporary, const std::filesystem::path& target);
    // Reads a dictionary file whole; nothing, with errno in `errorCode`, when it cannot be read. Tests override it.
    virtual std::optional<std::string> readItem(const std::filesystem::path& file, int* errorCode) const;

private:
    enum class FileState { missing, good, bad, unreadable };
    struct Loaded {
        Json dict;
        FileState state;
        std::string problem;  // why the file is bad or unreadable
    };
    Loaded load(const std::string& name) const;
    bool store(const std::string& name, const Json& dict, const Loaded& previous);
    bool moveAside(const std::filesystem::path& file, const std::string& fileName);

    const std::filesystem::path directory_;
    const WallClock& clock_;
    mutable ConcurrentQueue queue_{"com.hollwick.qiro.JsonDictDb"};
};

}  // namespace qiro
