#pragma once
// The tool's own deflate coder for photographs behind windows: repeats of the pixel or byte before (runs) and long
// repeats found by one probe of a hash of 8-byte strings, coded as raw deflate blocks with Huffman codes made for
// each block. It finds far fewer matches than a full string search, at a small part of its time, and codes the
// runs and long repeats that matter on such screens.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qiro::screencapture {

// Appends to `out` the raw deflate data of the `length` bytes at `data`; the `history` bytes before `data` (at
// most 32 KiB are used) are the window that matches may reach back into, as a preset dictionary would be.
// `pixelBytes` is the distance of the runs tried besides the distance of one byte. The data ends byte aligned: with
// a final block when `final`, else with an empty stored block after the last one, so that the data of the next part
// of the stream can follow it directly.
void deflateBlocks(const uint8_t* data, size_t length, size_t history, size_t pixelBytes, bool final,
                   std::vector<uint8_t>& out);

}  // namespace qiro::screencapture
