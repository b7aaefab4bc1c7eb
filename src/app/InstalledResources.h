#pragma once
// The installation's own resource folders, whatever QIRO_RESOURCE_DIR says about the pages.
#include <filesystem>
#include <string>

namespace qiro {

// "resources/<name>" beside the executable when it exists there (an installed copy), else the source tree's.
std::filesystem::path installedResourceFolder(const std::string& name);

}  // namespace qiro
