// Feeds arbitrary bytes to the image decoders, whole and as a thumbnail: none may crash, hang, read out of
// bounds or allocate past its budget, and a decoded image always holds exactly its pixels.
#include "platform/linux/LinuxImageCodec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

void checkImage(const std::optional<qiro::Image>& image, int maxSide) {
    if (!image) return;
    if (image->empty() || image->rgba.size() != image->byteCount() || image->premultiplied) __builtin_trap();
    if (maxSide > 0 && std::max(image->width, image->height) > maxSide) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Budgets well under the fuzzer's memory limit, so a budget that does not hold shows as an out-of-memory.
    qiro::LinuxImageCodec::Limits limits;
    limits.maxDecodeBytes = uint64_t{256} << 20;
    limits.maxThumbnailBytes = uint64_t{64} << 20;
    qiro::LinuxImageCodec codec(limits);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkImage(codec.decodeData(bytes), 0);

    // The thumbnail reads a file.
    static const std::string path = "/tmp/fuzz_image_decode." + std::to_string(getpid());
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        const bool written = std::fwrite(data, 1, size, file) == size;
        std::fclose(file);
        if (written) checkImage(codec.thumbnail(path, 64), 64);
    }
    return 0;
}
