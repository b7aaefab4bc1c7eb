// Fuzzes the PNG re-compressor with arbitrary bytes at a level taken from the first byte; a result must always be
// a well-formed chunk sequence that the re-compressor accepts again.
#include "imaging/PngRecompressor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int level = static_cast<int>(data[0] % 12) - 1;  // -1 ... 10
    const std::string_view png(reinterpret_cast<const char*>(data + 1), size - 1);
    auto out = qiro::recompressPNG(png, level);
    if (out && !qiro::recompressPNG(*out, level)) std::abort();
    return 0;
}
