#pragma once
// The tool's PNG files: opaque 8-bit RGB with a resolution, compressed for screens. Each row gets the PNG filter
// with the smallest sum of residuals; the image is deflated in bands of rows, each band on its own (with the 32 KiB
// before it as its dictionary, so matches still reach back across bands) and on several threads. Clean bands (text,
// interface) and noisy ones are coded by run lengths; mixed ones (photographs behind windows) by the tool's own
// coder of runs and long repeats, each match taken only where it costs less than its literals. Clean bands, and
// mixed ones the coder found to be mostly repeats, are also coded with the usual search for repeated strings and
// keep the smaller of the two. The bands end byte aligned and together form one ordinary zlib stream.
#include <cstdint>
#include <cstdio>
#include <functional>

namespace qiro::screencapture {

// Fills `rgb` (width * 3 bytes) with row `y`'s pixels as R, G, B. Called from several threads at once.
using RgbRowSource = std::function<void(int y, uint8_t* rgb)>;

enum class PngEffort {
    small,  // both encodings where a band has long repeats, strings searched hard: files for keeping
    fast,   // the Sub filter and run lengths alone: a file read back at once and deleted (a display freeze)
};

// Writes the PNG to `stream`; false when memory, the compressor or the stream fails.
bool writeRgbPng(FILE* stream, int width, int height, double scale, PngEffort effort, const RgbRowSource& row);

}  // namespace qiro::screencapture
