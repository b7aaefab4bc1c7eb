// Feeds arbitrary bodies to the check-update answer reader. Nothing may crash; a version it returns is the string
// under data.version of a JSON object whose "success" is not false.
#include "core/Json.h"
#include "update/HollwickAPIClient.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto version = qiro::parseCheckUpdateResponse(body);
    if (!version) return 0;
    const auto json = qiro::parseJson(body);
    if (!json || !json->is_object()) __builtin_trap();
    if (json->contains("success") && (*json)["success"] == false) __builtin_trap();
    if ((*json)["data"]["version"] != *version) __builtin_trap();
    return 0;
}
