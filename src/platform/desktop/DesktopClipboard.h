#pragma once
// The CLIPBOARD selection through GTK 3 (main thread). Named apart from GTK's own GtkClipboard type.
//
// Writes: an image is encoded to PNG once (or its PNG file's bytes taken as they are) and those bytes are served as
// image/png on every paste; text is served
// on GTK's text targets (UTF8_STRING, text/plain, ...).
//
// Reads never block and never run a nested main loop: on every "owner-change" the clipboard's targets, then its
// image (image/png preferred, else another image type) or its text/uri-list, are requested asynchronously and kept.
// readImage and readFilePaths answer from what was last received, so right after another application copies they
// answer the previous contents until its data has arrived; changeCount moves again at that moment, so a caller
// that reads on every change of the count sees the new contents. While the process owns the clipboard, reads
// answer from what it wrote.
#include "platform/Clipboard.h"

#include <memory>

typedef struct _GtkClipboard GtkClipboard;

namespace qiro {

class ImageCodec;

class DesktopClipboard final : public Clipboard {
public:
    // The codec encodes written images and decodes received ones.
    explicit DesktopClipboard(std::shared_ptr<ImageCodec> codec);
    ~DesktopClipboard() override;
    DesktopClipboard(const DesktopClipboard&) = delete;
    DesktopClipboard& operator=(const DesktopClipboard&) = delete;

    bool writeImage(const Image& image) override;
    bool writeImage(const Image& image, std::string png) override;
    // Served as "image/png"; other programs decode it when they paste.
    bool servesPngAsItIs() const override { return true; }
    bool writePng(std::string png) override;
    std::optional<Image> readImage() const override;
    std::vector<std::string> readFilePaths() const override;
    bool writeText(const std::string& text) override;
    int64_t changeCount() const override;

    struct State;

private:
    std::shared_ptr<ImageCodec> codec_;
    std::shared_ptr<State> state_;
    ::GtkClipboard* clipboard_;
    unsigned long ownerChangeHandler_ = 0;
};

}  // namespace qiro
