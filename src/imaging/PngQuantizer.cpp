/*
 * Turns an image into an indexed PNG in a chain of steps: size and buffer checks, palette
 * reduction, then PNG writing. The palette, alpha and index vectors go from the quantizer to the
 * writer unchanged. A step that fails logs a warning and ends the call with no value, so later
 * steps can rely on the earlier checks. Clock readings taken between the steps feed one debug line
 * on success.
 */
#include "imaging/PngQuantizer.h"

#include "foundation/Logger.h"
#include "imaging/ImagePixels.h"
#include "imaging/MedianCutPalette.h"
#include "imaging/PngWriter.h"
#include "platform/Image.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace qiro::PngQuantizer {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCategory = "PngQuantizer";

// Rounds to whole milliseconds, so 12.6 ms gives "13ms" and 0.4 ms gives "0ms".
std::string formatMs(Clock::time_point from, Clock::time_point to) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0fms", std::chrono::duration<double>(to - from).count() * 1000.0);
    return buffer;
}

}  // namespace

std::optional<std::vector<uint8_t>> extractRGBA(const Image& image) { return straightPixels(image); }

std::optional<std::string> quantizedPNG(const Image& image, int paletteSize) {
    const int width = image.width, height = image.height;
    if (width < 1 || height < 1) {
        logWarn(kCategory, "invalid size " + std::to_string(width) + "x" + std::to_string(height));
        return std::nullopt;
    }
    // Each pixel's index is one byte, which caps the palette at 256 entries.
    if (paletteSize < 2 || paletteSize > 256) {
        logWarn(kCategory, "invalid paletteSize " + std::to_string(paletteSize));
        return std::nullopt;
    }
    const auto t0 = Clock::now();
    // The straight-alpha readback is folded into the quantizer's two passes over the pixels (it reads a
    // premultiplied image through the un-premultiply table), which spares a copy of the whole image.
    if (image.rgba.size() != image.byteCount()) {
        logWarn(kCategory, "failed to extract RGBA");
        return std::nullopt;
    }
    const auto t1 = Clock::now();
    // Strength 50 passes on half of each pixel's colour error.
    auto quantized = MedianCutPalette::quantizePixels(image.rgba.data(), image.rgba.size(), width, height, paletteSize,
                                                      true, 50, image.premultiplied);
    if (!quantized) {
        logWarn(kCategory, "median cut failed");
        return std::nullopt;
    }
    const auto t2 = Clock::now();
    auto png = PngWriter::writeIndexedPNG(width, height, quantized->palette, quantized->alpha, quantized->indices);
    if (!png) {
        logWarn(kCategory, "indexed PNG writer failed");
        return std::nullopt;
    }
    const auto t3 = Clock::now();
    // The rgba time covers just the buffer size check; reading and un-premultiplying the pixels
    // happen inside quantizePixels and count towards quant.
    logDebug(kCategory, std::to_string(width) + "x" + std::to_string(height) + " pal=" + std::to_string(paletteSize) +
                            " bytes=" + std::to_string(png->size()) + " rgba=" + formatMs(t0, t1) +
                            " quant=" + formatMs(t1, t2) + " png=" + formatMs(t2, t3) + " total=" + formatMs(t0, t3));
    return png;
}

}  // namespace qiro::PngQuantizer
