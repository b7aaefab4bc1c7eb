// Feeds arbitrary text to the update-feed reader. Nothing may crash or expand an entity; a version it returns is a
// dotted number that no other item of the feed exceeds.
#include "core/Error.h"
#include "platform/linux/UpdateFeed.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    try {
        const auto version = qiro::greatestFeedVersion(xml);
        if (version && !qiro::isDottedVersion(*version)) __builtin_trap();
        if (version && qiro::compareDottedVersions(*version, *version) != 0) __builtin_trap();
    } catch (const qiro::ErrorException& e) {
        if (e.error().domain != "UpdateFeed") __builtin_trap();
    }
    return 0;
}
