/*
 * Turns an image into PNG, JPEG or WebP bytes and can write them to a file. The other encode and
 * encodedData overloads end in the encodedData that takes a LosslessPng: it resizes, then
 * flattens, then picks the encoder by format, with one level setting the quality, palette size or
 * deflate effort. A failed palette PNG falls back to lossless, while other encoding failures
 * throw. A LosslessPng carries nothing that identifies its image, so the caller must use a fresh
 * one for each image.
 */
#include "imaging/ImageEncoder.h"

#include "core/Error.h"
#include "core/FileIO.h"
#include "foundation/Logger.h"
#include "imaging/BitmapContext.h"
#include "imaging/PngQuantizer.h"
#include "imaging/PngRecompressor.h"
#include "imaging/WebPEncoder.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

namespace qiro {

namespace {

constexpr const char* kCategory = "Encoder";
[[noreturn]] void fail(ImageEncoder::ErrorCode code, std::string description,
                       std::shared_ptr<const Error> underlying = nullptr) {
    throw ErrorException(Error(ImageEncoder::kErrorDomain, code, std::move(description), std::move(underlying),
                               "ImageEncoderError"));
}

// Shortest decimal form of a float with at least one fractional digit: 80.0, 12.5.
std::string floatText(float value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // to_chars writes 80.0f as "80", which becomes "80.0"; text with a point, an exponent, inf or
    // nan stays as it is.
    if (text.find_first_of(".einf") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// `codec` must not be null: imageInfo and the JPEG and lossless PNG paths dereference it
// unchecked.
ImageEncoder::ImageEncoder(std::shared_ptr<ImageCodec> codec, ImageInfoReadFailureHook onReadFailure)
    : codec_(std::move(codec)), onReadFailure_(std::move(onReadFailure)) {}

std::optional<Json> ImageEncoder::imageInfo(const std::string& path) const {
    return readImageInfo(path, *codec_, onReadFailure_);
}

double ImageEncoder::quality(int level) {
    // Level 0 gives 1, level 3 about 0.7 and level 10 gives 0; the clamp holds levels outside
    // 0...10 at the nearer end.
    const double q = static_cast<double>(level) * -0.1 + 1.0;
    return std::clamp(q, 0.0, 1.0);
}

float ImageEncoder::webpQuality(int level) { return static_cast<float>(100.0 * quality(level)); }

int ImageEncoder::paletteSize(int level) {
    switch (level) {
        case 7: return 192;
        case 8: return 128;
        case 9: return 64;
        default: return 256;
    }
}

Image ImageEncoder::resized(const Image& image, double width, double height) {
    // Tested before the conversion to int below, because NaN would pass every comparison there and
    // converting it is undefined.
    if (!std::isfinite(width) || !std::isfinite(height)) return image;
    const double w = std::round(width), h = std::round(height);
    // 0.4 rounds to 0 and returns the input, while 0.5 rounds to 1 and is drawn.
    if (w < 1 || h < 1 || w > INT_MAX || h > INT_MAX) return image;
    const auto iw = static_cast<int>(w), ih = static_cast<int>(h);
    // A bitmap too large to make comes out empty.
    BitmapContext context(iw, ih);
    if (context.width() != iw || context.height() != ih) return image;
    context.drawImage(image, 0, 0, iw, ih);
    return context.takeImage();
}

Image ImageEncoder::flattened(const Image& image, const RGBAColor& color) {
    BitmapContext context(image.width, image.height);
    if (context.width() != image.width || context.height() != image.height || image.empty()) return image;
    // The fill comes first because both steps are source-over: the image then lands on top and the
    // colour shows through its transparent parts. A colour with alpha below 1 leaves the result
    // translucent there.
    context.fillRect(0, 0, image.width, image.height, color);
    context.drawImage(image, 0, 0, image.width, image.height);
    return context.takeImage();
}

void ImageEncoder::encode(const Image& image, EncodeFormat format, const EncodeOptions& options,
                          const std::filesystem::path& file) const {
    // A throwaway holder: the lossless bytes are dropped on return, so nothing carries over to the
    // next call.
    LosslessPng unshared;
    encode(image, format, options, file, unshared);
}

void ImageEncoder::encode(const Image& image, EncodeFormat format, const EncodeOptions& options,
                          const std::filesystem::path& file, LosslessPng& shared) const {
    // Encoding finishes before the file is touched, so a failed encode leaves an existing target
    // as it was.
    const std::string bytes = encodedData(image, format, options, shared);
    if (options.atomic) {
        writeFileAtomically(file, bytes);
    } else {
        writeWholeFile(file, bytes);
    }
}

std::string ImageEncoder::encodedData(const Image& image, EncodeFormat format, const EncodeOptions& options) const {
    LosslessPng unshared;
    return encodedData(image, format, options, unshared);
}

std::string ImageEncoder::encodedData(const Image& input, EncodeFormat format, const EncodeOptions& options,
                                      LosslessPng& shared) const {
    const Image* image = &input;
    Image redrawn;
    if (options.targetSize) {
        redrawn = resized(*image, options.targetSize->width, options.targetSize->height);
        image = &redrawn;
    }
    if (options.background) {
        // With both options set this reads the resized copy, so the colour is filled at the final
        // size. The new image is complete before it replaces `redrawn`, its own source.
        redrawn = flattened(*image, *options.background);
        image = &redrawn;
    }
    const int level = options.level;
    const double q = quality(level);

    switch (format) {
        case EncodeFormat::webp: {
            const float webpQ = static_cast<float>(100.0 * q);
            auto data = WebPEncoder::encode(*image, webpQ);
            if (!data) {
                logWarn(kCategory, "WebPEncoder.encode returned nil (level=" + std::to_string(level) +
                                       ", q=" + floatText(webpQ) + ", " + std::to_string(image->width) + "x" +
                                       std::to_string(image->height) + ")");
                fail(webpEncoderFailed, "WebPEncoder failed");
            }
            return std::move(*data);
        }
        case EncodeFormat::jpeg: {
            try {
                return codec_->encodeJpeg(*image, q);
            } catch (const ErrorException& e) {
                // The codec's error is kept as the underlying one, so callers see a single domain
                // without losing the cause.
                fail(finalizeFailed, "finalize failed", std::make_shared<const Error>(e.error()));
            }
        }
        case EncodeFormat::png: {
            if (level >= 6) {
                // Returns without reading or filling `shared`, which holds lossless bytes only.
                if (auto palette = PngQuantizer::quantizedPNG(*image, paletteSize(level))) return std::move(*palette);
                logWarn(kCategory, "PngQuantizer failed at level=" + std::to_string(level) + ", fallback to lossless");
            }
            // Re-deflating image data that is already one IDAT at this zlib level gives the same bytes.
            const auto recompressed = [&](const std::string& bytes) -> std::optional<std::string> {
                // Level 10 counts as 9, the highest zlib level. An empty result here means that
                // the caller keeps the bytes it has.
                if (codec_->pngDeflateLevel() == std::min(level, 9)) return std::nullopt;
                return recompressPNG(bytes, level);
            };
            // Only the unchanged image's bytes are kept: a resized or flattened copy is another image.
            const bool sharable = image == &input;
            // Setting either redraw option points `image` at `redrawn`, even when the redraw
            // returned the pixels unchanged, so such a call bypasses `shared` in both directions.
            if (!sharable || !shared.bytes) {
                auto made = codec_->encodePng(*image);
                if (!made) fail(finalizeFailed, "finalize failed");
                if (!sharable) {
                    if (auto smaller = recompressed(*made)) made = std::move(smaller);
                    return std::move(*made);
                }
                // Stored as the codec made it, before any re-deflating, so that a later call at
                // another level starts from the same bytes.
                shared.bytes = std::move(made);
            }
            if (auto smaller = recompressed(*shared.bytes)) return std::move(*smaller);
            // Returns a copy, since `shared` must keep its bytes for the next call.
            return *shared.bytes;
        }
    }
    // Reached only when `format` holds none of the listed values, as each case returns or throws.
    fail(finalizeFailed, "finalize failed");
}

std::string_view toString(EncodeFormat format) {
    switch (format) {
        case EncodeFormat::png: return "png";
        case EncodeFormat::jpeg: return "jpeg";
        case EncodeFormat::webp: return "webp";
    }
    return "png";
}

std::optional<EncodeFormat> encodeFormatFromString(std::string_view raw) {
    if (raw == "png") return EncodeFormat::png;
    if (raw == "jpeg") return EncodeFormat::jpeg;
    if (raw == "webp") return EncodeFormat::webp;
    return std::nullopt;
}

}  // namespace qiro
