/*
 * Finds a resource folder through the running program's own path under /proc, and falls back to a
 * folder fixed at build time.
 */
#include "app/InstalledResources.h"

namespace qiro {

std::filesystem::path installedResourceFolder(const std::string& name) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path() / "resources" / name;
        if (std::filesystem::is_directory(beside, ec)) return beside;
    }
    return std::filesystem::path(QIRO_DEFAULT_RESOURCE_DIR) / name;
}

}  // namespace qiro
