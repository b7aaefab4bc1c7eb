#pragma once
// Where the screenshot tool writes its output before renaming it into place: beside the output, hidden, named by the
// tool's process. The host knows it too, to remove what a tool that was killed outright left.
#include <filesystem>
#include <string>

namespace qiro {

inline std::filesystem::path toolTemporaryPath(const std::filesystem::path& output, long pid) {
    return output.parent_path() / ("." + output.filename().string() + ".tmp-" + std::to_string(pid));
}

}  // namespace qiro
