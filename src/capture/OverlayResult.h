#pragma once
// The overlay page's result: the body of "qiro_overlay_done" and the selected image it carries.
#include "core/Json.h"
#include "platform/Image.h"

#include <optional>
#include <string>

namespace qiro {

struct OverlayDonePayload {
    // The selection as PNG in base64, possibly behind a data-URL prefix; empty: the user cancelled.
    std::string base64;
    bool justCopy = false;
};

// The payload of a body that is an object ("base64" not a text: empty; "just_copy" not a Bool: false; other
// keys ignored); nothing for any other body.
std::optional<OverlayDonePayload> parseOverlayDonePayload(const Json& body);

// The image of the text: everything up to the first comma dropped, then strict standard base64 (throws "Capture"
// -50 "base64 decode failed"), then PNG bytes only (throws "Capture" -51 "create CGImage failed").
Image decodeBase64Image(const std::string& text, ImageCodec& codec);

}  // namespace qiro
