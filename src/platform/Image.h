#pragma once
// The image layer: an RGBA8 image value and the codecs the host needs (lossless PNG to memory, JPEG to a file,
// decode with orientation, thumbnails, header properties). Pixel work (resizing, flattening, alpha conversions) is
// imaging's, over the kernels of pixels/RgbaPixels.h.
#include "core/Json.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

// Width x height pixels of 4 bytes (R, G, B, A), rows packed without padding.
struct Image {
    int width = 0;
    int height = 0;
    bool premultiplied = false;
    std::vector<uint8_t> rgba;

    bool empty() const { return width <= 0 || height <= 0; }
    size_t byteCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height) * 4; }
};

// What the header of an image file says; each field only when known.
struct ImageProperties {
    std::optional<int> width, height;
    std::optional<double> dpiWidth, dpiHeight;
    std::optional<int> orientation;  // EXIF 1...8
    std::string typeIdentifier;      // "public.png", "public.jpeg", "org.webmproject.webp", ...
    std::string mime;                // "image/png", ...
};

class ImageCodec {
public:
    virtual ~ImageCodec() = default;
    // Lossless PNG of the image (straight alpha in the file) in memory; nothing on failure.
    virtual std::optional<std::string> encodePng(const Image& image) = 0;
    // The zlib level at which re-deflating encodePng's image data into one IDAT gives back the same bytes (its
    // image data is already one IDAT deflated that way), when the codec knows one.
    virtual std::optional<int> pngDeflateLevel() const { return std::nullopt; }
    // Baseline JPEG at quality 0...1 (72 dpi JFIF, alpha dropped over black) in memory; throws ErrorException.
    virtual std::string encodeJpeg(const Image& image, double quality) = 0;
    // Image 0 of the file or data, EXIF orientation applied, as straight RGBA; nothing when unreadable or too large.
    virtual std::optional<Image> decodeFile(const std::filesystem::path& file) = 0;
    virtual std::optional<Image> decodeData(std::string_view data) = 0;
    // A thumbnail whose longer side is at most `maxSide` (never enlarged), orientation applied.
    virtual std::optional<Image> thumbnail(const std::filesystem::path& file, int maxSide = 256) = 0;
    // Header properties of a regular file (PNG, JPEG, GIF, WebP, BMP, TIFF); nothing when not an image.
    virtual std::optional<ImageProperties> properties(const std::filesystem::path& file) = 0;
    // The bytes of a regular PNG file that shows as its pixels stand (no orientation of its own) and that decodeFile
    // would take by its size, checked by its chunks alone (signature, header, every chunk's checksum, the end), the
    // pixels not decoded; nothing otherwise, or when the codec does not check PNG files so.
    virtual std::optional<std::string> readPngAsItIs(const std::filesystem::path& file) {
        (void)file;
        return std::nullopt;
    }
};

}  // namespace qiro
