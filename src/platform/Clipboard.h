#pragma once
// The system's general clipboard as the host uses it: images, file paths and plain text (main thread).
#include "platform/Image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Clears the clipboard and puts the image on it; false when the clipboard refused it.
    virtual bool writeImage(const Image& image) = 0;
    // The same, for an image whose PNG file the caller already holds (`png`, the image's own lossless bytes): a
    // clipboard that serves PNG may serve those bytes instead of encoding the image again.
    virtual bool writeImage(const Image& image, std::string png) {
        (void)png;
        return writeImage(image);
    }
    // True when the clipboard can serve an image from its PNG bytes alone (`writePng`), with no decoded pixels.
    virtual bool servesPngAsItIs() const { return false; }
    // Clears the clipboard and puts on it the image whose checked PNG file `png` is; false when the clipboard refused
    // it, or does not serve PNG bytes alone.
    virtual bool writePng(std::string png) {
        (void)png;
        return false;
    }
    // An image made from what the clipboard holds (image data, not a file's icon), or nothing.
    virtual std::optional<Image> readImage() const = 0;
    // The local file paths the clipboard holds, in order; empty when it holds none.
    virtual std::vector<std::string> readFilePaths() const = 0;
    // Clears the clipboard and puts the text on it as plain text; false when the clipboard refused it.
    virtual bool writeText(const std::string& text) = 0;
    // A number that changes whenever the clipboard's contents change (ours or another application's writes).
    virtual int64_t changeCount() const = 0;
};

}  // namespace qiro
