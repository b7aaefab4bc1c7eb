#pragma once
// The two roots of the host's files: the per-user base folder (fixed for the process) and the data folder (the
// setting "base_data_dir", looked up at every use), the fixed folders below them and the containment questions
// asked after a failed file operation. The free functions below serve start-up, the data-folder actions and the
// migration.
#include "core/Error.h"
#include "core/SharedInstance.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

class Environment;
class SettingsService;
class UserFolders;

class PathService : public SharedInstance<PathService> {
public:
    // Folder and file names under the base folder and the data folder.
    static constexpr const char* kSettingsStoreDir = "_qo_settings/dict";
    static constexpr const char* kLocalStoreDir = "_qo_local/dict";
    static constexpr const char* kTmpDir = "_qo_tmp";
    static constexpr const char* kClientIdFile = "_qo_client_id";
    static constexpr const char* kDefaultDataDirName = "Qiro.data";

    // The per-user base folder: QIRO_USER_DATA_DIR when set, valid UTF-8 and not empty (made absolute against the
    // working folder, otherwise unchanged); else the data home (created when missing) + "Qiro"; when that fails,
    // an error line and the home folder + ".local/share/Qiro". Logs the result at debug level.
    static std::filesystem::path resolveUserDataDir(const Environment& env, const UserFolders& folders);

    // `settings` supplies "base_data_dir"; without it the data folder is always the default one.
    PathService(std::filesystem::path userDataDir, std::shared_ptr<const SettingsService> settings);

    const std::filesystem::path& userDataDir() const { return userDataDir_; }
    std::filesystem::path settingsStoreDir() const { return userDataDir_ / kSettingsStoreDir; }
    std::filesystem::path localStoreDir() const { return userDataDir_ / kLocalStoreDir; }
    std::filesystem::path tmpDir() const { return userDataDir_ / kTmpDir; }
    std::filesystem::path defaultDataDir() const { return userDataDir_ / kDefaultDataDirName; }

    // The current data folder: "base_data_dir" as stored when it is a non-empty text, else the default one.
    std::filesystem::path baseDataDir() const;

    // Creates the three store/temporary folders under the base folder and "captures", "presets", "backgrounds"
    // under `dataDir`; a failure is logged and the next folder is tried.
    void ensureDirectories(const std::filesystem::path& dataDir) const;

    // True when the file is the data folder or lies below it (lexical comparison of standardized paths).
    bool isInsideDataDir(const std::filesystem::path& file) const;

    // True when the error, or an error beneath it, says that the file does not exist (POSIX ENOENT).
    static bool isMissingFileError(const Error& error);

    // True when the managed root holding the file ("captures", "presets", "backgrounds", else the data folder)
    // exists as a folder.
    bool dataRootExists(const std::filesystem::path& file) const;

private:
    std::filesystem::path userDataDir_;
    std::shared_ptr<const SettingsService> settings_;
};

// Absolute (against the working folder), with empty, "." and ".." components removed lexically and no trailing
// "/". Symbolic links are not resolved.
std::string standardizedPath(const std::filesystem::path& path);

// True when the folder exists (or could be created with its parents) and a probe file could be written into it.
bool ensureWritableDirectory(const std::filesystem::path& dir);

// The real path of an existing file with every symbolic link resolved; nothing when it cannot be resolved.
std::optional<std::string> canonicalPath(const std::string& path);

// The canonical path of the nearest existing ancestor followed by the components that do not exist yet.
std::string normalizedPath(const std::string& path);

// True when one normalized path lies strictly inside the other; equal paths are not nested.
bool pathsAreNested(const std::string& a, const std::string& b);

// An absolute path without a NUL (a NUL would cut the path short).
bool isUsablePath(std::string_view path);
// Named "Qiro.data" in any case, a trailing "/" ignored: the name every data folder the setting names has.
bool hasDataFolderName(std::string_view path);

}  // namespace qiro
