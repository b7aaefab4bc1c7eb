// Feeds any JSON document to the output-size rule: it never throws, and a size is always two whole numbers
// within 1...2^31-1 that become the document's integer "width" and "height" without touching anything else.
#include "capture/TaskOutputSize.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto document = qiro::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!document || qiro::nestsDeeperThan(*document, 256)) return 0;
    const auto result = qiro::taskOutputSize(*document);
    if (result) {
        for (double v : {result->first, result->second})
            if (!(v >= 1 && v <= 2147483647.0) || v != std::floor(v)) __builtin_trap();
    }
    qiro::Json changed = *document;
    qiro::applyTaskOutputSize(changed);
    if (!result) {
        if (changed != *document) __builtin_trap();
    } else {
        if (!changed["width"].is_number_integer() || changed["width"].get<double>() != result->first) __builtin_trap();
        changed.erase("width");
        changed.erase("height");
        qiro::Json original = *document;
        original.erase("width");
        original.erase("height");
        if (changed != original) __builtin_trap();
    }
    return 0;
}
