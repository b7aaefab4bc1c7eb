#pragma once
// Images between the clipboard and files: copying an image file, turning the clipboard into a file that can be
// opened as a task, and telling whether it holds an image. Main thread.
#include "core/EventSink.h"
#include "platform/Clipboard.h"
#include "platform/Image.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class DataDirAccessReporter;
class PathService;
class WallClock;

class CaptureClipboard {
public:
    CaptureClipboard(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<ImageCodec> codec,
                     std::shared_ptr<const PathService> paths, std::shared_ptr<DataDirAccessReporter> reporter,
                     std::shared_ptr<EventSink> events, std::shared_ptr<const WallClock> clock);

    // Puts the image of the file on the clipboard; the clipboard's answer. A file that cannot be read inside the
    // data folder is reported to the access alert (as a read).
    bool copyImageFileToClipboard(const std::string& path);
    // Puts the image on the clipboard; the clipboard's answer.
    bool copyImageToClipboard(const Image& image);
    // The first file path on the clipboard, whatever its type; else the clipboard's image written as
    // _qo_tmp/clipboard_<ms>.png, or clipboard_<ms>_<random>.png when that name is taken (core's
    // writeFileUnderFreeName); else "no_image_in_clipboard" to every page and nothing.
    std::optional<std::string> saveClipboardImageToTempFile();
    // An image, or a file path with an image extension (png, jpg, jpeg, gif, bmp, webp; any case).
    bool clipboardHasImage() const;
    std::optional<std::string> imageToPng(const Image& image) const;

private:
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<ImageCodec> codec_;
    std::shared_ptr<const PathService> paths_;
    std::shared_ptr<DataDirAccessReporter> reporter_;
    std::shared_ptr<EventSink> events_;
    std::shared_ptr<const WallClock> clock_;
};

}  // namespace qiro
