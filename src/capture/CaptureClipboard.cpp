#include "capture/CaptureClipboard.h"

#include "capture/CaptureTempFolder.h"
#include "core/Error.h"
#include "core/FileIO.h"
#include "core/Time.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qiro {


CaptureClipboard::CaptureClipboard(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<ImageCodec> codec,
                                   std::shared_ptr<const PathService> paths,
                                   std::shared_ptr<DataDirAccessReporter> reporter, std::shared_ptr<EventSink> events,
                                   std::shared_ptr<const WallClock> clock)
    : clipboard_(std::move(clipboard)), codec_(std::move(codec)), paths_(std::move(paths)),
      reporter_(std::move(reporter)), events_(std::move(events)), clock_(std::move(clock)) {}

bool CaptureClipboard::copyImageFileToClipboard(const std::string& path) {
    // A PNG file (what the export pipeline writes) goes on the clipboard as its own bytes, once its chunks are
    // checked whole: where the clipboard serves them alone, as they are (as loading an image reads its headers, the
    // pixels are decoded only by whoever pastes it), else beside its decoded image. Encoding the decoded pixels again
    // would give the same image, at a 4K screen's cost of a second or more on the main thread.
    auto png = codec_->readPngAsItIs(path);
    if (png && clipboard_->servesPngAsItIs()) return clipboard_->writePng(std::move(*png));
    if (auto image = codec_->decodeFile(path)) {
        return png ? clipboard_->writeImage(*image, std::move(*png)) : clipboard_->writeImage(*image);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;  // readable, not an image
    }
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    // The read error as the file system would give it: no permission when the file is there, else no such file.
    const Error error = Error::fromErrno(exists ? EACCES : ENOENT, "read " + path);
    if (paths_->isInsideDataDir(path) &&
        (!PathService::isMissingFileError(error) || !paths_->dataRootExists(path)))
        reporter_->reportAccessFailure(DataDirAccessOperation::read, path, error);
    return false;
}

bool CaptureClipboard::copyImageToClipboard(const Image& image) { return clipboard_->writeImage(image); }

std::optional<std::string> CaptureClipboard::imageToPng(const Image& image) const {
    if (image.empty()) return std::nullopt;
    return codec_->encodePng(image);
}

std::optional<std::string> CaptureClipboard::saveClipboardImageToTempFile() {
    const auto paths = clipboard_->readFilePaths();
    if (!paths.empty()) return paths.front();
    const auto image = clipboard_->readImage();
    if (!image) {
        events_->emit("no_image_in_clipboard", Json::array(), Json{{"win_id", "__native__"}});
        return std::nullopt;
    }
    const auto folder = paths_->tmpDir();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto png = imageToPng(*image);
    if (!png) {
        logWarn("Clipboard", "imageToPng failed");
        return std::nullopt;
    }
    const std::string stamp = std::to_string(clock_->epochMillis());
    try {
        // clipboard_<ms>.png; a random suffix after the time only when that name is taken.
        const auto file = writeFileUnderFreeName(
            folder,
            [&](int attempt) { return "clipboard_" + stamp + (attempt == 0 ? "" : "_" + randomNameSuffix()) + ".png"; },
            kTempNameAttempts, *png);
        return file.string();
    } catch (const ErrorException& e) {
        logWarn("Clipboard", "write tmp png failed: " + e.error().description);
        return std::nullopt;
    }
}

bool CaptureClipboard::clipboardHasImage() const {
    if (clipboard_->readImage()) return true;
    for (const auto& p : clipboard_->readFilePaths()) {
        std::string ext = std::filesystem::path(p).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
        });
        for (const char* known : {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp"})
            if (ext == known) return true;
    }
    return false;
}

}  // namespace qiro
