#pragma once
// The host's private folder for screenshot-tool output: one mkdtemp folder (mode 0700) under $XDG_RUNTIME_DIR,
// else the system temporary folder, made on first use. Names in it carry a random suffix after the time, so two
// runs in the same millisecond never share a file and no other user can plant one.
#include "core/Time.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qiro {

class Environment;

class CaptureTempFolder {
public:
    CaptureTempFolder(const Environment& env, std::shared_ptr<const WallClock> clock);
    // Removes the folder with what is left in it.
    ~CaptureTempFolder();
    CaptureTempFolder(const CaptureTempFolder&) = delete;
    CaptureTempFolder& operator=(const CaptureTempFolder&) = delete;

    // The folder, made now when needed; throws ErrorException (domain "POSIX") when it cannot be made.
    std::filesystem::path folder();
    // <folder>/<prefix>_<ms>_<random>.png; throws as folder().
    std::filesystem::path pngPath(const std::string& prefix);
    // Removes the folder with what is left in it now (the host ends without running destructors); a later use
    // makes a new one.
    void remove();

private:
    std::filesystem::path base_;
    std::shared_ptr<const WallClock> clock_;
    std::mutex mutex_;
    std::optional<std::filesystem::path> folder_;
};

// Eight random lower-case hexadecimal digits.
std::string randomNameSuffix();

// How many names a temporary file of "_qo_tmp" draws: its plain name first, then names with a random suffix.
inline constexpr int kTempNameAttempts = 5;

}  // namespace qiro
