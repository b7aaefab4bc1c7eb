#pragma once
// The image codecs over libpng, libjpeg-turbo, libwebp (with its demux library) and giflib.
#include "platform/Image.h"

#include <cstdint>

namespace qiro {

class LinuxImageCodec final : public ImageCodec {
public:
    struct Limits {
        // Images with more pixels than this are refused instead of exhausting memory.
        uint64_t maxPixels = 250'000'000;
        // Files larger than this are not read into memory for decoding.
        uint64_t maxFileBytes = uint64_t{1} << 30;
    };

    LinuxImageCodec() = default;
    explicit LinuxImageCodec(Limits limits) : limits_(limits) {}

    std::optional<std::string> encodePng(const Image& image) override;
    // Throws a "POSIX" error when the file cannot be created or written, "ImageCodec" -1 when compression fails.
    void writeJpeg(const Image& image, double quality, const std::filesystem::path& file) override;
    std::optional<Image> decodeFile(const std::filesystem::path& file) override;
    std::optional<Image> decodeData(std::string_view data) override;
    std::optional<Image> thumbnail(const std::filesystem::path& file, int maxSide = 256) override;
    std::optional<ImageProperties> properties(const std::filesystem::path& file) override;

private:
    std::optional<Image> decode(std::string_view data, int reduceTo);
    Limits limits_;
};

// The image turned as an EXIF orientation (1...8) asks, so that it shows upright; other values change nothing.
Image applyOrientation(const Image& image, int orientation);

}  // namespace qiro
