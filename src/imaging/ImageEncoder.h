#pragma once
// The one entry point that turns a rendered image into an image file: PNG (lossless, re-deflated or palette), JPEG
// or WebP, all driven by one 0...10 level.
#include "core/Json.h"
#include "imaging/EncodeOptions.h"
#include "imaging/ImageInfo.h"
#include "platform/Image.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class ImageEncoder {
public:
    static constexpr const char* kErrorDomain = "ImageEncoder";
    enum ErrorCode : int { createDestinationFailed = -1, finalizeFailed = -2, webpEncoderFailed = -3 };

    // `codec` supplies the lossless PNG bytes, the JPEG writer and the header properties of the platform;
    // `onReadFailure` hears of files that `imageInfo` could not read (the data-folder access check).
    explicit ImageEncoder(std::shared_ptr<ImageCodec> codec, ImageInfoReadFailureHook onReadFailure = {});

    // Writes the image to `file` in the format at the options' level. Throws ErrorException: domain "ImageEncoder"
    // for encoding failures, the write's own error when the file cannot be written.
    void encode(const Image& image, EncodeFormat format, const EncodeOptions& options,
                const std::filesystem::path& file) const;
    // The same bytes in memory (`options.atomic` is not consulted), for a caller that writes the file itself.
    // Throws ErrorException of domain "ImageEncoder".
    std::string encodedData(const Image& image, EncodeFormat format, const EncodeOptions& options) const;

    // The codec's lossless PNG of one image, made by the first lossless PNG encode handed this and reused by the
    // next ones of the same image (the same bytes each would make): a task's preview and its PNG output share it.
    struct LosslessPng {
        std::optional<std::string> bytes;
    };
    // As above; a lossless PNG is taken from `shared`, or made and kept there.
    void encode(const Image& image, EncodeFormat format, const EncodeOptions& options,
                const std::filesystem::path& file, LosslessPng& shared) const;
    std::string encodedData(const Image& image, EncodeFormat format, const EncodeOptions& options,
                            LosslessPng& shared) const;

    // The basic facts of an image file (see readImageInfo); nothing when it cannot be read as an image.
    std::optional<Json> imageInfo(const std::string& path) const;

    // A copy redrawn at the rounded size (halves away from zero); the input unchanged when the size is not finite,
    // does not round to 1...INT_MAX on both sides, or the bitmap cannot be made.
    static Image resized(const Image& image, double width, double height);
    // A copy drawn over the colour; the input unchanged when the bitmap cannot be made.
    static Image flattened(const Image& image, const RGBAColor& color);

    // The level rule: q = level x (-0.1) + 1 in double precision, limited to 0...1.
    static double quality(int level);
    // WebP's 0...100 quality: 100 x q computed in double, then narrowed.
    static float webpQuality(int level);
    // Palette size of the palette PNG at a level of 6 or more: 192 at 7, 128 at 8, 64 at 9, else 256.
    static int paletteSize(int level);

private:
    std::shared_ptr<ImageCodec> codec_;
    ImageInfoReadFailureHook onReadFailure_;
};

}  // namespace qiro
