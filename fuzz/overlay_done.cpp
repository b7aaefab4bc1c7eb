// Feeds overlay results to the payload reader and the selection decoder. The first byte picks the form: 'j' the
// rest is the message body as JSON, 'b' the rest is the "base64" text itself, anything else the rest is image bytes
// sent as base64. Reading never throws; decoding throws only "Capture" -50 or -51, and a decoded image is a
// whole RGBA bitmap.
#include "capture/OverlayResult.h"
#include "core/Base64.h"
#include "core/Error.h"
#include "platform/linux/LinuxImageCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {
void decode(const std::string& text) {
    static qiro::LinuxImageCodec codec;
    try {
        const qiro::Image image = qiro::decodeBase64Image(text, codec);
        if (image.width <= 0 || image.height <= 0 || image.rgba.size() != image.byteCount()) __builtin_trap();
    } catch (const qiro::ErrorException& e) {
        if (e.error().domain != "Capture" || (e.error().code != -50 && e.error().code != -51)) __builtin_trap();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 'j') {
        const auto body = qiro::parseJson(rest);
        if (!body || qiro::nestsDeeperThan(*body, 256)) return 0;
        const auto payload = qiro::parseOverlayDonePayload(*body);
        if (payload.has_value() != body->is_object()) __builtin_trap();
        if (payload && !payload->base64.empty()) decode(payload->base64);
    } else if (data[0] == 'b') {
        decode(std::string(rest));
    } else {
        decode("data:image/png;base64," + qiro::base64Encode(rest));
    }
    return 0;
}
