/*
 * Encodes an image as WebP in memory through libwebp. The pixels are read as straight alpha,
 * imported into a WebPPicture and encoded with the settings from config, while a memory writer
 * collects the output. Failures are logged and give no value.
 */
#include "imaging/WebPEncoder.h"

#include "foundation/Logger.h"
#include "imaging/ImagePixels.h"

#include <algorithm>
#include <limits>

namespace qiro::WebPEncoder {

namespace {
constexpr const char* kCategory = "WebP";
}

std::optional<WebPConfig> config(float quality) {
    WebPConfig settings;
    if (!WebPConfigPreset(&settings, WEBP_PRESET_DEFAULT, std::clamp(quality, 0.0f, 100.0f))) return std::nullopt;
    // These must follow the preset call, which fills in the whole struct and would overwrite them.
    settings.method = 4;
    settings.thread_level = 1;
    return settings;
}

std::optional<std::string> encode(const Image& image, float quality) {
    const int width = image.width, height = image.height;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width <= 0 || height <= 0) {
        logWarn(kCategory, "invalid size " + size);
        return std::nullopt;
    }
    // Straight-alpha pixels, 4 x width bytes per row.
    auto rgba = straightPixels(image);
    if (!rgba) {
        logWarn(kCategory, "create CGContext failed (" + size + ")");
        return std::nullopt;
    }

    const auto settings = config(quality);
    if (!settings) {
        logWarn(kCategory, "WebPConfigInit failed");
        return std::nullopt;
    }

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) {
        logWarn(kCategory, "WebPPictureInit failed");
        return std::nullopt;
    }
    picture.width = width;
    picture.height = height;
    // Set before the import, because it makes the import convert the pixels to YUV planes, plus
    // alpha if needed, instead of keeping ARGB.
    picture.use_argb = 0;
    // The row stride is an int: a row longer than that cannot be imported.
    if (width > std::numeric_limits<int>::max() / 4 || !WebPPictureImportRGBA(&picture, rgba->data(), 4 * width)) {
        WebPPictureFree(&picture);
        logWarn(kCategory, "WebPPictureImportRGBA failed");
        return std::nullopt;
    }
    // The picture now holds its own converted copy, so dropping the RGBA buffer here lowers peak
    // memory during the encode.
    rgba.reset();

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    std::optional<std::string> result;
    if (WebPEncode(&*settings, &picture)) {
        // Copies the bytes out, since clearing the writer below frees its memory.
        result.emplace(reinterpret_cast<const char*>(writer.mem), writer.size);
    } else {
        logWarn(kCategory, "WebPEncode failed (error_code=" +
                               std::to_string(static_cast<unsigned>(picture.error_code)) + ")");
    }
    // Reached whether or not the encode succeeded, so a failed encode releases its planes and
    // partial output too.
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    return result;
}

}  // namespace qiro::WebPEncoder
