#pragma once
// The system's open panel for choosing folders or files. The answer comes on the main loop: the chosen
// locations, or none when the user cancelled.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

struct OpenPanelOptions {
    bool canChooseFiles = false;
    bool canChooseDirectories = true;
    bool allowsMultipleSelection = false;
    bool canCreateDirectories = false;
    // The confirm button's text; empty for the platform's own.
    std::string prompt;
    std::string message;
    // The panel's title; empty for the platform's own.
    std::string title;
    std::optional<std::filesystem::path> directory;
    // Lower-case file-name extensions that may be chosen; empty for any.
    std::vector<std::string> allowedExtensions;
};

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // Main thread.
    virtual void choose(const OpenPanelOptions& options,
                        std::function<void(std::vector<std::filesystem::path>)> completion) = 0;
};

}  // namespace qiro
