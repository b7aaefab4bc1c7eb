// Feeds arbitrary lines to the single-instance channel's message parser. Nothing may crash; a message it accepts
// holds only absolute paths, and the encoder takes it and gives a line that parses back to the same request.
#include "core/Error.h"
#include "platform/linux/ReopenMessage.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    std::string why;
    auto request = qiro::parseReopenMessage(line, &why);
    if (!request) {
        if (why.empty()) __builtin_trap();
        return 0;
    }
    for (const auto& path : request->paths) {
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) __builtin_trap();
    }
    std::string encoded;
    try {
        encoded = qiro::encodeReopenMessage(*request);
    } catch (const qiro::ErrorException&) {
        __builtin_trap();  // the encoder refused what the parser accepted
    }
    auto again = qiro::parseReopenMessage(std::string_view(encoded).substr(0, encoded.size() - 1));
    if (!again || *again != *request) __builtin_trap();
    return 0;
}
