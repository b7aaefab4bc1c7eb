#pragma once
// zlib streams: the one loop that runs zlib's deflate or inflate over a buffer, and whole streams inflated with it.
#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// deflate or inflate.
using ZlibStep = int (*)(z_streamp, int);

// Hands `input` to `step` (in pieces of what zlib counts, unsigned int) and appends its output to `out` in blocks
// of 64 KiB, the last piece with `flush` (Z_NO_FLUSH when more input follows in a later call, Z_SYNC_FLUSH,
// Z_FINISH). Answers Z_STREAM_END once the stream ended (input after its end is left in the stream), Z_OK once all
// input is taken and the flush is complete (for inflate: the stream has not ended yet), else zlib's error. `out`
// keeps the output made before an error.
int pumpZlib(z_stream& stream, ZlibStep step, std::string_view input, int flush, std::string& out);

// The bytes of a whole zlib stream; nothing when it is corrupt or ends early (bytes after its end are ignored).
std::optional<std::string> zlibInflate(std::string_view stream);

}  // namespace qiro
