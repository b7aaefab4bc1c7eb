#include "pixels/ZlibStream.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace qiro {

namespace {

constexpr size_t kOutputBlock = 65536;

}  // namespace

int pumpZlib(z_stream& stream, ZlibStep step, std::string_view input, int flush, std::string& out) {
    const auto* next = reinterpret_cast<const Bytef*>(input.data());
    size_t remaining = input.size();
    while (true) {
        if (stream.avail_in == 0 && remaining > 0) {
            const size_t piece = std::min<size_t>(remaining, UINT_MAX);
            stream.next_in = const_cast<Bytef*>(next);
            stream.avail_in = static_cast<uInt>(piece);
            next += piece;
            remaining -= piece;
        }
        const size_t used = out.size();
        out.resize(used + kOutputBlock);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        stream.avail_out = static_cast<uInt>(kOutputBlock);
        const int rc = step(&stream, remaining == 0 ? flush : Z_NO_FLUSH);
        const bool filled = stream.avail_out == 0;
        out.resize(used + kOutputBlock - stream.avail_out);
        if (rc == Z_STREAM_END) return rc;
        // Z_BUF_ERROR: nothing could be done this turn (a flush already complete); the checks below decide.
        if (rc != Z_OK && rc != Z_BUF_ERROR) return rc;
        // All input taken and output room left over: the flush is complete (inflating: the stream wants more).
        if (remaining == 0 && stream.avail_in == 0 && !filled) return Z_OK;
    }
}

std::optional<std::string> zlibInflate(std::string_view input) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    std::string out;
    const int rc = pumpZlib(stream, ::inflate, input, Z_NO_FLUSH, out);
    inflateEnd(&stream);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace qiro
