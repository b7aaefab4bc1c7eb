/*
 * Makes a private temporary folder when first asked for one, hands out file names in it and
 * deletes it with its contents at the end. The mutex covers folder_, so threads asking at once
 * share one folder.
 */
#include "capture/CaptureTempFolder.h"

#include "core/Error.h"
#include "core/Uuid.h"
#include "platform/Environment.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qiro {

CaptureTempFolder::CaptureTempFolder(const Environment& env, std::shared_ptr<const WallClock> clock)
    : clock_(std::move(clock)) {
    auto runtime = env.get("XDG_RUNTIME_DIR");
    if (runtime && !runtime->empty() && (*runtime)[0] == '/') base_ = *runtime;
    else base_ = env.temporaryDirectory();
    if (base_.empty() || !base_.is_absolute()) base_ = "/tmp";
}

CaptureTempFolder::~CaptureTempFolder() { remove(); }

void CaptureTempFolder::remove() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (folder_) std::filesystem::remove_all(*folder_, ec);
    folder_.reset();
}

std::filesystem::path CaptureTempFolder::folder() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // A folder deleted from outside fails this check and is replaced by a new one.
    if (folder_ && std::filesystem::is_directory(*folder_, ec)) return *folder_;
    std::string pattern = (base_ / "qiro-capture-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable buffer with its own terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw ErrorException(Error::fromErrno(errno, "create " + pattern));
    folder_ = std::filesystem::path(buffer.data());
    return *folder_;
}

std::filesystem::path CaptureTempFolder::pngPath(const std::string& prefix) {
    return folder() / (prefix + "_" + std::to_string(clock_->epochMillis()) + "_" + randomNameSuffix() + ".png");
}

std::string randomNameSuffix() {
    char text[9];
    // Padding keeps small values at eight digits: 255 gives "000000ff"; the ninth char is the
    // terminator.
    std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(randomBelow(uint64_t{1} << 32)));
    return text;
}

}  // namespace qiro
