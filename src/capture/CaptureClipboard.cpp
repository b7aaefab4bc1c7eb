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

namespace {
// A PNG whose bytes show the image as decoded: one with an orientation of its own ("eXIf") is turned by the decode.
bool isPlainPngData(const std::string& bytes) {
    static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
    return bytes.size() >= 8 && bytes.compare(0, 8, kSignature, 8) == 0 && bytes.find("eXIf") == std::string::npos;
}
}  // namespace

CaptureClipboard::CaptureClipboard(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<ImageCodec> codec,
                                   std::shared_ptr<const PathService> paths,
                                   std::shared_ptr<DataDirAccessReporter> reporter, std::shared_ptr<EventSink> events,
                                   std::shared_ptr<const WallClock> clock)
    : clipboard_(std::move(clipboard)), codec_(std::move(codec)), paths_(std::move(paths)),
      reporter_(std::move(reporter)), events_(std::move(events)), clock_(std::move(clock)) {}

bool CaptureClipboard::copyImageFileToClipboard(const std::string& path) {
    // A PNG file (what the export pipeline writes) goes on the clipboard as its own bytes: where the clipboard serves
    // them alone, once its chunks are checked whole (as loading an image reads its headers, the pixels are decoded
    // only by whoever pastes it), else decoded to know it is an image. Encoding the decoded pixels again would give
    // the same image, at a 4K screen's cost of a second or more on the main thread.
    if (clipboard_->servesPngAsItIs()) {
        if (auto png = codec_->readPngAsItIs(path)) return clipboard_->writePng(std::move(*png));
    }
    if (auto image = codec_->decodeFile(path)) {
        // Read again only once the codec's bounded read of a regular file has decoded it (from the page cache).
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) {
            if (auto bytes = readWholeFile(path); bytes && isPlainPngData(*bytes))
                return clipboard_->writeImage(*image, std::move(*bytes));
        }
        return clipboard_->writeImage(*image);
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
