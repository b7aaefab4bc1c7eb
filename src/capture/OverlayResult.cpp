/*
 * Turns the overlay page's answer into a payload and its base64 text into an image. Mistyped
 * fields in the body fall back to defaults, while a bad image throws, so an empty base64 text,
 * which means a cancel, has to be told apart before decoding.
 */
#include "capture/OverlayResult.h"

#include "core/Base64.h"
#include "core/Error.h"
#include "pixels/PngChunks.h"

#include <string_view>

namespace qiro {

std::optional<OverlayDonePayload> parseOverlayDonePayload(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    OverlayDonePayload payload;
    if (auto it = body.find("base64"); it != body.end() && it->is_string()) payload.base64 = it->get<std::string>();
    if (auto it = body.find("just_copy"); it != body.end() && it->is_boolean()) payload.justCopy = it->get<bool>();
    return payload;
}

Image decodeBase64Image(const std::string& text, ImageCodec& codec) {
    std::string_view rest = text;
    // A "data:image/png;base64,AAAA" text leaves "AAAA"; without a comma the whole text is
    // decoded.
    if (auto comma = rest.find(','); comma != std::string_view::npos) rest.remove_prefix(comma + 1);
    auto bytes = base64Decode(rest);
    if (!bytes) throw ErrorException(Error("Capture", -50, "base64 decode failed"));
    // Only PNG data is a selection; the codec would read other formats too.
    std::optional<Image> image;
    // The size test asks for at least one byte after the eight-byte signature.
    if (bytes->size() > kPngSignature.size() && std::string_view(*bytes).substr(0, 8) == kPngSignature) {
        image = codec.decodeData(*bytes);
    }
    if (!image || image->width <= 0 || image->height <= 0) {
        throw ErrorException(Error("Capture", -51, "create CGImage failed"));
    }
    return std::move(*image);
}

}  // namespace qiro
