#pragma once
// The image codecs over libpng, libjpeg-turbo, libwebp (with its demux library) and giflib.
#include "platform/Image.h"
#include "platform/linux/BandedPngWriter.h"

#include <cstdint>

namespace qiro {

class LinuxImageCodec final : public ImageCodec {
public:
    struct Limits {
        // Images with more pixels than this are refused instead of exhausting memory.
        uint64_t maxPixels = 250'000'000;
        // Files larger than this are not read into memory for decoding.
        uint64_t maxFileBytes = uint64_t{1} << 30;
        // What one decode may allocate, every copy its path makes counted: the file's bytes, the decoder's own
        // buffers (a progressive JPEG's coefficients, a lossless WebP's pixels, a GIF frame's indices), the
        // image and its turned copy. 512 MiB holds a 100-megapixel photo, or a 60-megapixel one turned upright.
        uint64_t maxDecodeBytes = uint64_t{512} << 20;
        // The same for a thumbnail. JPEGs are scaled down by the decoder and need little; other formats are
        // decoded whole, so this takes PNG, GIF and WebP images up to about 30 megapixels (a 6K capture).
        uint64_t maxThumbnailBytes = uint64_t{128} << 20;
    };

    LinuxImageCodec() = default;
    explicit LinuxImageCodec(Limits limits) : limits_(limits) {}

    std::optional<std::string> encodePng(const Image& image) override;
    std::optional<int> pngDeflateLevel() const override { return kBandedPngLevel; }
    // Throws a "POSIX" error when the file cannot be created or written, "ImageCodec" -1 when compression fails.
    std::string encodeJpeg(const Image& image, double quality) override;
    std::optional<Image> decodeFile(const std::filesystem::path& file) override;
    std::optional<Image> decodeData(std::string_view data) override;
    std::optional<Image> thumbnail(const std::filesystem::path& file, int maxSide = 256) override;
    std::optional<ImageProperties> properties(const std::filesystem::path& file) override;
    std::optional<std::string> readPngAsItIs(const std::filesystem::path& file) override;

private:
    // Image 0 without its orientation applied; `orientation` receives the file's EXIF orientation.
    std::optional<Image> decode(std::string_view data, int reduceTo, uint64_t budget, int& orientation);
    Limits limits_;
};

// The image turned as an EXIF orientation (1...8) asks, so that it shows upright; other values change nothing.
Image applyOrientation(const Image& image, int orientation);

}  // namespace qiro
