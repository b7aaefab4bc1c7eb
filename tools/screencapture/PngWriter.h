#pragma once
// The tool's PNG files: 8-bit RGB (or RGBA, for a window not wholly opaque) with a resolution, made for their reader.
// Every file is read back at once (decoded by the host, or by the overlay's page) and deleted, so only the time to the
// reader's end counts, not the size: each row gets the PNG filter with the smallest sum of residuals (a smaller stream
// inflates sooner), and the rows are deflated in bands side by side by the fast coder of src/pixels (BandedDeflate),
// into one zlib stream.
#include <cstdint>
#include <cstdio>
#include <functional>

namespace qiro::screencapture {

// Fills `rgb` (width * 3 bytes) with row `y`'s pixels as R, G, B. Called from several threads at once.
using RgbRowSource = std::function<void(int y, uint8_t* rgb)>;

// Writes the PNG to `file`; false when memory, the compressor or the file fails.
bool writeRgbPng(FILE* file, int width, int height, double scale, const RgbRowSource& row);

// Fills `rgba` (width * 4 bytes) with row `y`'s pixels as R, G, B, A (not premultiplied). Called from several threads
// at once.
using RgbaRowSource = std::function<void(int y, uint8_t* rgba)>;

// The same with an alpha channel.
bool writeRgbaPng(FILE* file, int width, int height, double scale, const RgbaRowSource& row);

}  // namespace qiro::screencapture
