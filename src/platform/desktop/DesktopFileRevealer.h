#pragma once
// Shows a file in the desktop's file manager: org.freedesktop.FileManager1.ShowItems over the session bus with the
// file's URI, else the containing folder handed to the folder's default handler by URI. Never a command line.
// Main thread; the bus call is asynchronous.
#include "platform/FileRevealer.h"
#include "platform/UrlOpener.h"

#include <memory>

namespace qiro {

class DesktopFileRevealer final : public FileRevealer {
public:
    // `folderOpener` opens the containing folder when no file manager answers on the bus. `callTimeoutMs` bounds
    // the wait for the file manager's answer.
    explicit DesktopFileRevealer(std::shared_ptr<UrlOpener> folderOpener, int callTimeoutMs = 5000);
    // A relative path names no file the user can see: it is ignored.
    void reveal(const std::filesystem::path& item) override;

private:
    std::shared_ptr<UrlOpener> folderOpener_;
    int callTimeoutMs_;
};

}  // namespace qiro
