#pragma once
// Shows a file in the desktop's file manager with that one item selected (main thread). The path is handed over as
// a path, never as part of a command line.
#include <filesystem>

namespace qiro {

class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // Asks the file manager to show the item; the path is not checked and nothing is reported back.
    virtual void reveal(const std::filesystem::path& item) = 0;
};

}  // namespace qiro
