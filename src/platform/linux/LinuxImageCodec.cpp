#include "platform/linux/LinuxImageCodec.h"

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "pixels/PngChunks.h"
#include "pixels/RgbaPixels.h"
#include "platform/linux/BandedPngWriter.h"
#include "platform/linux/ImageHeaderReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

namespace qiro {

namespace {

bool withinCap(uint64_t width, uint64_t height, uint64_t maxPixels) {
    return width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX && width * height <= maxPixels;
}

// Bytes of RGBA pixels; only called once `withinCap` holds, so it cannot overflow.
uint64_t rgbaBytes(uint64_t width, uint64_t height) { return width * height * 4; }

// What one decode may still allocate. Every buffer of the decode's path is taken from it before it is made;
// a step that does not fit refuses the image.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t limit) : left_(limit) {}
    bool take(uint64_t bytes) {
        if (bytes > left_) return false;
        left_ -= bytes;
        return true;
    }
    uint64_t left() const { return left_; }

private:
    uint64_t left_;
};

Image makeImage(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.premultiplied = false;
    image.rgba.assign(image.byteCount(), 0);
    return image;
}

// Pixels committed only as the decoder delivers rows: the whole size is reserved up front (address space, no
// later copies) and a row is added when it is first written, so a header claiming a large image with no data
// behind it costs next to nothing.
class GrowingImage {
public:
    void reserve(int width, int height) {
        image_.width = width;
        image_.height = height;
        image_.rgba.reserve(image_.byteCount());
    }
    uint8_t* row(int y) {
        const size_t stride = static_cast<size_t>(image_.width) * 4;
        const size_t end = (static_cast<size_t>(y) + 1) * stride;
        if (image_.rgba.size() < end) image_.rgba.resize(end);
        return image_.rgba.data() + static_cast<size_t>(y) * stride;
    }
    Image take() {
        image_.rgba.resize(image_.byteCount());
        return std::move(image_);
    }

private:
    Image image_;
};

// ---- PNG -------------------------------------------------------------------------------------------------

// libpng's full interface, so that its chunk limits can be set: no ancillary chunk is ever read into a buffer
// larger than this, and those the decode does not use are skipped unread.
constexpr png_alloc_size_t kPngChunkBytes = png_alloc_size_t{1} << 20;

// All state that must survive libpng's longjmp lives on the heap, reached through a pointer set before setjmp.
struct PngDecodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string_view data;
    size_t position = 0;
    GrowingImage image;
    ~PngDecodeState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void pngRead(png_structp png, png_bytep out, size_t count) {
    auto* state = static_cast<PngDecodeState*>(png_get_io_ptr(png));
    if (count > state->data.size() - state->position) png_error(png, "read beyond the data");
    std::memcpy(out, state->data.data() + state->position, count);
    state->position += count;
}

[[noreturn]] void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngQuiet(png_structp, png_const_charp) {}

std::optional<Image> decodePng(std::string_view data, uint64_t maxPixels, MemoryBudget& budget) {
    const auto state = std::make_unique<PngDecodeState>();
    state->data = data;
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
    if (!state->png) return std::nullopt;
    state->info = png_create_info_struct(state->png);
    if (!state->info) return std::nullopt;
    png_structp png = state->png;
    png_infop info = state->info;
    if (setjmp(png_jmpbuf(png))) return std::nullopt;

    png_set_read_fn(png, state.get(), pngRead);
    // A row of width w takes at least 4w bytes of the budget, so no wider or taller image can fit.
    const auto side = static_cast<png_uint_32>(std::min<uint64_t>(PNG_UINT_31_MAX, budget.left() / 4));
    png_set_user_limits(png, side, side);
    png_set_chunk_malloc_max(png, kPngChunkBytes);
    png_set_chunk_cache_max(png, 128);
    // Only PLTE, tRNS, gAMA and sRGB change the pixels; every other chunk is skipped without being kept.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    static const png_byte kSkipped[] = "bKGD\0cHRM\0eXIf\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0"
                                       "tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, static_cast<int>(sizeof kSkipped / 5));
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (!withinCap(width, height, maxPixels) || !budget.take(rgbaBytes(width, height))) return std::nullopt;
    const int depth = png_get_bit_depth(png, info), colour = png_get_color_type(png, info);
    // Straight RGBA8: palettes, low depths and tRNS expanded, 16-bit samples rounded, grey widened, opaque
    // images given alpha 255. Without a gAMA or sRGB chunk samples are taken as sRGB (16-bit ones too), not
    // linear light; a file gamma other than sRGB's is converted to it.
    png_set_expand(png);
    if (depth == 16) png_set_scale_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colour & PNG_COLOR_MASK_ALPHA)) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) return std::nullopt;

    state->image.reserve(static_cast<int>(width), static_cast<int>(height));
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            // A row that the pass does not touch is skipped by libpng; only rows it writes are made.
            const bool touched = passes == 1 || PNG_ROW_IN_INTERLACE_PASS(y, pass);
            png_read_row(png, touched ? state->image.row(static_cast<int>(y)) : nullptr, nullptr);
        }
    }
    return state->image.take();
}

// ---- JPEG ------------------------------------------------------------------------------------------------

// Encoders write about ten scans and the longest progressions in use a few dozen; each scan is a pass over the
// whole image, so a file repeating its scans thousands of times is refused after this many.
constexpr int kMaxJpegScans = 500;

// libjpeg's default error exit ends the process; this one jumps back to the call instead.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::longjmp(manager->jump, 1);
}

void jpegQuiet(j_common_ptr) {}

// Level -1 is a corrupt-data warning (truncated data, a broken progression, ...): the file is refused instead
// of being decoded with made-up parts.
void jpegStrictMessage(j_common_ptr cinfo, int level) {
    if (level < 0) jpegErrorExit(cinfo);
}

void jpegScanLimit(j_common_ptr cinfo) {
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) jpegErrorExit(cinfo);
}

JpegErrorManager* installErrorManager(JpegErrorManager& manager) {
    jpeg_std_error(&manager.base);
    manager.base.error_exit = jpegErrorExit;
    manager.base.output_message = jpegQuiet;
    return &manager;
}

// All state that must survive a longjmp lives on the heap, reached through a pointer set before setjmp.
struct JpegDecodeState {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    jpeg_progress_mgr progress;
    GrowingImage image;
    std::vector<uint8_t> row;
};

// What libjpeg allocates for a decode beyond the output rows: the whole image's DCT coefficients when the file
// has several scans (progressive or not interleaved), else a few rows of MCUs.
uint64_t jpegWorkingBytes(const jpeg_decompress_struct& cinfo) {
    uint64_t bytes = uint64_t{cinfo.image_width} * static_cast<uint64_t>(cinfo.num_components) * 64;
    if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo))) return bytes;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        const auto roundUp = [](uint64_t v, uint64_t m) { return m == 0 ? v : (v + m - 1) / m * m; };
        bytes += roundUp(component.width_in_blocks, static_cast<uint64_t>(component.h_samp_factor)) *
                 roundUp(component.height_in_blocks, static_cast<uint64_t>(component.v_samp_factor)) * DCTSIZE2 *
                 sizeof(JCOEF);
    }
    return bytes;
}

std::optional<Image> decodeJpeg(std::string_view data, uint64_t maxPixels, int reduceTo, MemoryBudget& budget) {
    const auto state = std::make_unique<JpegDecodeState>();
    jpeg_decompress_struct* cinfo = &state->cinfo;
    std::memset(cinfo, 0, sizeof *cinfo);
    cinfo->err = &installErrorManager(state->error)->base;
    state->error.base.emit_message = jpegStrictMessage;
    if (setjmp(state->error.jump)) {
        jpeg_destroy_decompress(cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(cinfo);
    state->progress.progress_monitor = jpegScanLimit;
    cinfo->progress = &state->progress;
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK ||
        !withinCap(cinfo->image_width, cinfo->image_height, maxPixels)) {
        jpeg_destroy_decompress(cinfo);
        return std::nullopt;
    }
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    if (reduceTo > 0) {
        // Let the decoder scale down by 1/2, 1/4 or 1/8 while the result stays at least as large as asked.
        const unsigned longer = std::max(cinfo->image_width, cinfo->image_height);
        unsigned denominator = 1;
        while (denominator < 8 && longer / (denominator * 2) >= static_cast<unsigned>(reduceTo)) denominator *= 2;
        cinfo->scale_num = 1;
        cinfo->scale_denom = denominator;
    }
    jpeg_calc_output_dimensions(cinfo);
    const int width = static_cast<int>(cinfo->output_width), height = static_cast<int>(cinfo->output_height);
    const uint64_t rowBytes = cmyk ? uint64_t{cinfo->output_width} * 4 : 0;
    if (!withinCap(cinfo->output_width, cinfo->output_height, maxPixels) ||
        !budget.take(rgbaBytes(cinfo->output_width, cinfo->output_height) + rowBytes) ||
        !budget.take(jpegWorkingBytes(*cinfo))) {
        jpeg_destroy_decompress(cinfo);
        return std::nullopt;
    }
    // libjpeg's own cap on its large buffers, behind the estimate above.
    cinfo->mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(budget.left() + jpegWorkingBytes(*cinfo),
                                                                         LONG_MAX));
    jpeg_start_decompress(cinfo);
    if (static_cast<int>(cinfo->output_width) != width || static_cast<int>(cinfo->output_height) != height) {
        jpeg_destroy_decompress(cinfo);
        return std::nullopt;
    }
    state->image.reserve(width, height);
    state->row.resize(static_cast<size_t>(rowBytes));
    const bool adobeInverted = cinfo->saw_Adobe_marker;
    while (cinfo->output_scanline < cinfo->output_height) {
        const int y = static_cast<int>(cinfo->output_scanline);
        uint8_t* target = state->image.row(y);
        JSAMPROW rows[1] = {cmyk ? state->row.data() : target};
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1) {
            jpeg_destroy_decompress(cinfo);
            return std::nullopt;
        }
        if (cmyk) {
            // Adobe writes CMYK inverted; either way, colour = (1 - C) * (1 - K).
            for (int x = 0; x < width; ++x) {
                const uint8_t* s = state->row.data() + x * 4;
                const unsigned k = adobeInverted ? s[3] : 255u - s[3];
                for (int c = 0; c < 3; ++c) {
                    const unsigned v = adobeInverted ? s[c] : 255u - s[c];
                    target[x * 4 + c] = static_cast<uint8_t>((v * k + 127) / 255);
                }
                target[x * 4 + 3] = 255;
            }
        }
    }
    // Every row is in; what follows the image data does not change it, so it is not read.
    jpeg_destroy_decompress(cinfo);
    return state->image.take();
}

struct JpegEncodeState {
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
    std::vector<uint8_t> row;
    // The output, grown by the library with malloc.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~JpegEncodeState() { std::free(buffer); }
};

Error jpegError(const std::string& description) {
    Error error("ImageCodec", -1, description);
    error.type = "ImageCodecError";
    return error;
}

// ---- GIF -------------------------------------------------------------------------------------------------

struct GifInput {
    std::string_view data;
    size_t position = 0;
};

int gifRead(GifFileType* gif, GifByteType* out, int count) {
    auto* input = static_cast<GifInput*>(gif->UserData);
    if (count <= 0) return 0;
    const size_t take = std::min(static_cast<size_t>(count), input->data.size() - input->position);
    std::memcpy(out, input->data.data() + input->position, take);
    input->position += take;
    return static_cast<int>(take);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// The first frame drawn on a transparent canvas of the logical screen's size. The frame's colour indices are
// read first, row by row; the canvas is made only once they are all there.
std::optional<Image> decodeGif(std::string_view data, uint64_t maxPixels, MemoryBudget& budget) {
    GifInput input{data};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, gifRead, &error));
    if (!gif) return std::nullopt;
    int transparent = -1;
    for (int records = 0; records < 100000; ++records) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::nullopt;
        if (type == TERMINATE_RECORD_TYPE) return std::nullopt;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif.get(), &code, &extension) == GIF_ERROR) return std::nullopt;
            if (code == GRAPHICS_EXT_FUNC_CODE && extension && extension[0] >= 4) {
                transparent = (extension[1] & 1) ? extension[4] : -1;
            }
            while (extension) {
                if (DGifGetExtensionNext(gif.get(), &extension) == GIF_ERROR) return std::nullopt;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::nullopt;
        const GifImageDesc frame = gif->Image;
        const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (!map || !map->Colors || frame.Width <= 0 || frame.Height <= 0) return std::nullopt;
        int canvasWidth = gif->SWidth, canvasHeight = gif->SHeight;
        if (canvasWidth <= 0 || canvasHeight <= 0) {
            canvasWidth = frame.Left + frame.Width;
            canvasHeight = frame.Top + frame.Height;
        }
        const auto frameWidth = static_cast<size_t>(frame.Width);
        if (!withinCap(static_cast<uint64_t>(canvasWidth), static_cast<uint64_t>(canvasHeight), maxPixels) ||
            !withinCap(frameWidth, static_cast<uint64_t>(frame.Height), maxPixels) ||
            !budget.take(frameWidth * static_cast<uint64_t>(frame.Height)) ||
            !budget.take(rgbaBytes(static_cast<uint64_t>(canvasWidth), static_cast<uint64_t>(canvasHeight)))) {
            return std::nullopt;
        }
        std::vector<GifPixelType> indices;
        indices.reserve(frameWidth * static_cast<size_t>(frame.Height));
        // Interlaced frames arrive in four passes of rows.
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const int passes = frame.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = frame.Interlace ? kStart[pass] : 0, step = frame.Interlace ? kStep[pass] : 1;
            for (int row = start; row < frame.Height; row += step) {
                const size_t end = (static_cast<size_t>(row) + 1) * frameWidth;
                if (indices.size() < end) indices.resize(end);
                if (DGifGetLine(gif.get(), indices.data() + end - frameWidth, frame.Width) == GIF_ERROR) {
                    return std::nullopt;
                }
            }
        }
        Image image = makeImage(canvasWidth, canvasHeight);
        for (int row = 0; row < frame.Height; ++row) {
            const int y = frame.Top + row;
            if (y < 0 || y >= canvasHeight) continue;
            const GifPixelType* line = indices.data() + static_cast<size_t>(row) * frameWidth;
            for (int col = 0; col < frame.Width; ++col) {
                const int x = frame.Left + col, index = line[col];
                if (x < 0 || x >= canvasWidth || index == transparent || index >= map->ColorCount) continue;
                const GifColorType& colour = map->Colors[index];
                uint8_t* p = image.rgba.data() + (static_cast<size_t>(y) * canvasWidth + x) * 4;
                p[0] = colour.Red;
                p[1] = colour.Green;
                p[2] = colour.Blue;
                p[3] = 255;
            }
        }
        return image;
    }
    return std::nullopt;
}

// ---- WebP ------------------------------------------------------------------------------------------------

// One VP8 or VP8L bitstream (a still file or an animation frame) decoded to straight RGBA. A lossless stream
// is decoded into libwebp's own ARGB buffer first; a lossy one keeps a plane of alpha beside a few rows.
std::optional<Image> decodeWebpBitstream(const uint8_t* bytes, size_t size, uint64_t maxPixels, MemoryBudget& budget) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK || features.has_animation) return std::nullopt;
    const auto width = static_cast<uint64_t>(std::max(features.width, 0));
    const auto height = static_cast<uint64_t>(std::max(features.height, 0));
    if (!withinCap(width, height, maxPixels)) return std::nullopt;
    const uint64_t working = features.format == 2 ? rgbaBytes(width, height) : width * height + width * 64;
    if (!budget.take(rgbaBytes(width, height)) || !budget.take(working)) return std::nullopt;
    Image image = makeImage(features.width, features.height);
    if (!WebPDecodeRGBAInto(bytes, size, image.rgba.data(), image.rgba.size(), features.width * 4)) {
        return std::nullopt;
    }
    return image;
}

// A still image, or the first frame of an animation put on its transparent canvas. The first frame is a key
// frame: it replaces the canvas area it covers, with no blending. The canvas is made only once the frame has
// decoded.
std::optional<Image> decodeWebp(std::string_view data, uint64_t maxPixels, MemoryBudget& budget) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes, data.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    if (!features.has_animation) return decodeWebpBitstream(bytes, data.size(), maxPixels, budget);

    const WebPData webpData{bytes, data.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&webpData), WebPDemuxDelete);
    if (!demux) return std::nullopt;
    const uint32_t canvasWidth = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const uint32_t canvasHeight = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    if (!withinCap(canvasWidth, canvasHeight, maxPixels) || !budget.take(rgbaBytes(canvasWidth, canvasHeight))) {
        return std::nullopt;
    }
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return std::nullopt;
    std::unique_ptr<WebPIterator, void (*)(WebPIterator*)> release(&frame, WebPDemuxReleaseIterator);
    // The demuxer keeps every frame inside the canvas.
    if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width <= 0 || frame.height <= 0 ||
        static_cast<uint64_t>(frame.x_offset) + static_cast<uint64_t>(frame.width) > canvasWidth ||
        static_cast<uint64_t>(frame.y_offset) + static_cast<uint64_t>(frame.height) > canvasHeight) {
        return std::nullopt;
    }
    auto pixels = decodeWebpBitstream(frame.fragment.bytes, frame.fragment.size, maxPixels, budget);
    if (!pixels || pixels->width != frame.width || pixels->height != frame.height) return std::nullopt;
    Image image = makeImage(static_cast<int>(canvasWidth), static_cast<int>(canvasHeight));
    const size_t frameStride = static_cast<size_t>(frame.width) * 4;
    for (int row = 0; row < frame.height; ++row) {
        std::memcpy(image.rgba.data() + ((static_cast<size_t>(frame.y_offset) + row) * canvasWidth + frame.x_offset) * 4,
                    pixels->rgba.data() + static_cast<size_t>(row) * frameStride, frameStride);
    }
    return image;
}

// ---- BMP -------------------------------------------------------------------------------------------------

// One colour channel of a bit-field pixel scaled to 0...255; `fallback` when the mask is empty.
struct BitField {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t maximum = 0;
    explicit BitField(uint32_t m) : mask(m) {
        if (mask == 0) return;
        while (((mask >> shift) & 1) == 0) ++shift;
        maximum = mask >> shift;
    }
    uint8_t of(uint32_t pixel, uint8_t fallback) const {
        if (maximum == 0) return fallback;
        const uint64_t v = (pixel & mask) >> shift;
        return static_cast<uint8_t>((v * 255 + maximum / 2) / maximum);
    }
};

// Uncompressed bitmaps (1, 4, 8, 16, 24 and 32 bits, palettes and bit fields); run-length and embedded
// JPEG/PNG bitmaps are not read.
std::optional<Image> decodeBmp(std::string_view data, uint64_t maxPixels, MemoryBudget& budget) {
    if (data.size() < 26) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const uint32_t pixelOffset = readLittleEndian32(bytes + 10);
    const uint32_t headerSize = readLittleEndian32(bytes + 14);
    const bool core = headerSize == 12;
    if (!core && (headerSize < 40 || headerSize > 124 || data.size() < 14 + uint64_t{headerSize})) return std::nullopt;
    const int64_t width = core ? int64_t{readLittleEndian16(bytes + 18)}
                               : int64_t{static_cast<int32_t>(readLittleEndian32(bytes + 18))};
    int64_t height = core ? int64_t{readLittleEndian16(bytes + 20)}
                          : int64_t{static_cast<int32_t>(readLittleEndian32(bytes + 22))};
    const bool topDown = height < 0;
    height = std::abs(height);
    const uint32_t bits = readLittleEndian16(bytes + (core ? 24 : 28));
    const uint32_t compression = core ? 0 : readLittleEndian32(bytes + 30);
    if (width <= 0 || height <= 0 || !withinCap(static_cast<uint64_t>(width), static_cast<uint64_t>(height), maxPixels)) {
        return std::nullopt;
    }
    uint32_t masks[4] = {0, 0, 0, 0};
    if (compression == 3 || compression == 6) {  // bit fields, after a 40-byte header or inside a larger one
        if (bits != 16 && bits != 32) return std::nullopt;
        const size_t count = compression == 6 || headerSize >= 56 ? 4 : 3;
        if (data.size() < 54 + count * 4) return std::nullopt;
        for (size_t i = 0; i < count; ++i) masks[i] = readLittleEndian32(bytes + 54 + i * 4);
    } else if (compression == 0) {
        if (bits == 16) {
            masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
        } else if (bits == 32) {
            masks[0] = 0xff0000, masks[1] = 0xff00, masks[2] = 0xff, masks[3] = 0xff000000;
        } else if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }

    std::vector<std::array<uint8_t, 3>> palette;
    if (bits <= 8) {
        const size_t entryBytes = core ? 3 : 4;
        const uint32_t used = core ? 0 : readLittleEndian32(bytes + 46);
        const size_t count = std::min<size_t>(used == 0 || used > (1u << bits) ? (1u << bits) : used, 256);
        const size_t start = 14 + headerSize;
        for (size_t i = 0; i < count && start + (i + 1) * entryBytes <= data.size(); ++i) {
            const size_t at = start + i * entryBytes;
            palette.push_back({static_cast<uint8_t>(data[at + 2]), static_cast<uint8_t>(data[at + 1]),
                               static_cast<uint8_t>(data[at])});
        }
    }

    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    if (pixelOffset > data.size() || stride * static_cast<uint64_t>(height) > data.size() - pixelOffset) {
        return std::nullopt;
    }
    if (!budget.take(rgbaBytes(static_cast<uint64_t>(width), static_cast<uint64_t>(height)))) return std::nullopt;
    const BitField red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    Image image = makeImage(static_cast<int>(width), static_cast<int>(height));
    bool anyAlpha = false;
    for (int64_t row = 0; row < height; ++row) {
        const size_t source = pixelOffset + static_cast<size_t>((topDown ? row : height - 1 - row) * stride);
        uint8_t* out = image.rgba.data() + static_cast<size_t>(row * width) * 4;
        for (int64_t x = 0; x < width; ++x, out += 4) {
            if (bits <= 8) {
                const size_t bit = static_cast<size_t>(x) * bits;
                const auto byte = static_cast<uint8_t>(data[source + bit / 8]);
                const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index < palette.size()) std::memcpy(out, palette[index].data(), 3);
                out[3] = 255;
            } else if (bits == 24) {
                const size_t at = source + static_cast<size_t>(x) * 3;
                out[0] = static_cast<uint8_t>(data[at + 2]);
                out[1] = static_cast<uint8_t>(data[at + 1]);
                out[2] = static_cast<uint8_t>(data[at]);
                out[3] = 255;
            } else {
                const uint32_t pixel = readLittleEndian(bytes + source + static_cast<size_t>(x) * (bits / 8), bits / 8);
                out[0] = red.of(pixel, 0);
                out[1] = green.of(pixel, 0);
                out[2] = blue.of(pixel, 0);
                out[3] = alpha.of(pixel, 255);
                anyAlpha = anyAlpha || out[3] != 0;
            }
        }
    }
    // A 32-bit bitmap whose alpha bytes are all zero leaves them unused: it is opaque.
    if (bits == 32 && alpha.maximum != 0 && !anyAlpha) {
        for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    }
    return image;
}

bool startsWith(std::string_view data, std::string_view prefix) {
    return data.size() >= prefix.size() && data.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

Image applyOrientation(const Image& image, int orientation) {
    if (orientation < 2 || orientation > 8 || image.empty() || image.rgba.size() < image.byteCount()) return image;
    const int w = image.width, h = image.height;
    const bool swaps = orientation >= 5;
    Image out;
    out.width = swaps ? h : w;
    out.height = swaps ? w : h;
    out.premultiplied = image.premultiplied;
    out.rgba.resize(out.byteCount());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;                    // mirrored
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;    // turned half way
                case 4: sy = h - 1 - y; break;                    // mirrored upside down
                case 5: sx = y; sy = x; break;                    // transposed
                case 6: sx = y; sy = h - 1 - x; break;            // needs a clockwise quarter turn
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;    // transversed
                case 8: sx = w - 1 - y; sy = x; break;            // needs a counter-clockwise quarter turn
                default: break;
            }
            std::memcpy(out.rgba.data() + (static_cast<size_t>(y) * out.width + x) * 4,
                        image.rgba.data() + (static_cast<size_t>(sy) * w + sx) * 4, 4);
        }
    }
    return out;
}

std::optional<std::string> LinuxImageCodec::encodePng(const Image& image) { return writeBandedPng(image); }

std::string LinuxImageCodec::encodeJpeg(const Image& image, double quality) {
    if (image.empty() || image.rgba.size() < image.byteCount()) {
        throw ErrorException(jpegError("no pixels to write"));
    }
    const auto state = std::make_unique<JpegEncodeState>();
    jpeg_compress_struct* cinfo = &state->cinfo;
    std::memset(cinfo, 0, sizeof *cinfo);
    cinfo->err = &installErrorManager(state->error)->base;
    if (setjmp(state->error.jump)) {
        char message[JMSG_LENGTH_MAX] = {};
        state->error.base.format_message(reinterpret_cast<j_common_ptr>(cinfo), message);
        jpeg_destroy_compress(cinfo);
        throw ErrorException(jpegError(std::string("JPEG compression failed: ") + message));
    }
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, &state->buffer, &state->size);
    cinfo->image_width = static_cast<JDIMENSION>(image.width);
    cinfo->image_height = static_cast<JDIMENSION>(image.height);
    // Rows go in as RGBX: the fourth byte is ignored.
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(cinfo);
    const double q = std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 1.0;
    jpeg_set_quality(cinfo, std::max(1, static_cast<int>(std::lround(q * 100.0))), TRUE);
    cinfo->write_JFIF_header = TRUE;
    cinfo->density_unit = 1;  // dots per inch
    cinfo->X_density = 72;
    cinfo->Y_density = 72;
    jpeg_start_compress(cinfo, TRUE);
    // Transparency is dropped by drawing over black, which is exactly the premultiplied colour: premultiplied
    // rows and opaque straight rows go in as they are, other straight rows are premultiplied first.
    const size_t rowBytes = static_cast<size_t>(image.width) * 4;
    state->row.resize(rowBytes);
    while (cinfo->next_scanline < cinfo->image_height) {
        const uint8_t* src = image.rgba.data() + static_cast<size_t>(cinfo->next_scanline) * rowBytes;
        bool asIs = image.premultiplied;
        if (!asIs) {
            asIs = true;
            for (size_t i = 3; i < rowBytes && asIs; i += 4) asIs = src[i] == 255;
        }
        if (!asIs) {
            std::memcpy(state->row.data(), src, rowBytes);
            premultiplyPixels(state->row.data(), rowBytes);
        }
        JSAMPROW rows[1] = {asIs ? const_cast<JSAMPLE*>(src) : state->row.data()};
        jpeg_write_scanlines(cinfo, rows, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return std::string(reinterpret_cast<const char*>(state->buffer), state->size);
}

std::optional<Image> LinuxImageCodec::decode(std::string_view data, int reduceTo, uint64_t budgetBytes,
                                             int& orientation) {
    // A file whose headers do not read as an image is not decoded either, so both answers agree.
    const auto props = readImageProperties(data);
    if (!props) return std::nullopt;
    orientation = props->orientation.value_or(1);
    // The file's bytes are the path's first copy.
    MemoryBudget budget(budgetBytes);
    if (!budget.take(data.size())) return std::nullopt;
    try {
        if (startsWith(data, kPngSignature)) return decodePng(data, limits_.maxPixels, budget);
        if (startsWith(data, "\xff\xd8\xff")) return decodeJpeg(data, limits_.maxPixels, reduceTo, budget);
        if (startsWith(data, "GIF8")) return decodeGif(data, limits_.maxPixels, budget);
        if (startsWith(data, "RIFF") && data.size() >= 12 && data.compare(8, 4, "WEBP") == 0) {
            return decodeWebp(data, limits_.maxPixels, budget);
        }
        if (startsWith(data, "BM")) return decodeBmp(data, limits_.maxPixels, budget);
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

std::optional<Image> LinuxImageCodec::decodeData(std::string_view data) {
    int orientation = 1;
    auto image = decode(data, 0, limits_.maxDecodeBytes, orientation);
    if (!image || orientation < 2 || orientation > 8) return image;
    // Turning makes a second image beside the first.
    if (uint64_t{data.size()} + 2 * uint64_t{image->byteCount()} > limits_.maxDecodeBytes) return std::nullopt;
    try {
        return applyOrientation(*image, orientation);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<Image> LinuxImageCodec::decodeFile(const std::filesystem::path& file) {
    const auto source = RegularFileSource::open(file);
    if (!source) return std::nullopt;
    const auto data = source->readAll(std::min(limits_.maxFileBytes, limits_.maxDecodeBytes));
    if (!data) return std::nullopt;
    return decodeData(*data);
}

std::optional<Image> LinuxImageCodec::thumbnail(const std::filesystem::path& file, int maxSide) {
    if (maxSide <= 0) return std::nullopt;
    const auto source = RegularFileSource::open(file);
    if (!source) return std::nullopt;
    const auto data = source->readAll(std::min(limits_.maxFileBytes, limits_.maxThumbnailBytes));
    if (!data) return std::nullopt;
    int orientation = 1;
    auto image = decode(*data, maxSide, limits_.maxThumbnailBytes, orientation);
    if (!image) return std::nullopt;
    try {
        const int longer = std::max(image->width, image->height);
        if (longer > maxSide) {
            if (image->rgba.size() < image->byteCount()) return std::nullopt;
            // Premultiplied in place (no second full-size image), scaled, and only the small result turned.
            if (!image->premultiplied) premultiplyPixels(image->rgba.data(), image->rgba.size());
            const double scale = static_cast<double>(maxSide) / longer;
            Image small;
            small.width = std::max(1, static_cast<int>(std::lround(image->width * scale)));
            small.height = std::max(1, static_cast<int>(std::lround(image->height * scale)));
            small.rgba.assign(small.byteCount(), 0);
            drawScaledOver(image->rgba.data(), image->width, image->height, small.rgba.data(), small.width,
                           small.height, 0, 0, small.width, small.height);
            unpremultiplyPixels(small.rgba.data(), small.rgba.size());
            image = std::move(small);
        }
        return applyOrientation(*image, orientation);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

namespace {

// A PNG whose chunks are whole: the signature, a valid header first, a palette where the colour type needs one,
// image data, every chunk's checksum right, nothing after the end; `width` and `height` from the header. No
// orientation of its own ("eXIf"), so its bytes show what a decode would.
bool isWholePlainPng(std::string_view data, uint64_t& width, uint64_t& height) {
    const auto chunks = readPngChunks(data);
    if (!chunks || chunks->empty()) return false;
    bool palette = false, imageData = false;
    int colourType = -1;
    for (size_t i = 0; i < chunks->size(); ++i) {
        const PngChunk& chunk = (*chunks)[i];
        if (!chunk.crcMatches()) return false;
        const auto* body = reinterpret_cast<const unsigned char*>(chunk.data.data());
        if (i == 0) {
            if (chunk.type != "IHDR" || chunk.data.size() != 13) return false;
            width = readBigEndian32(body);
            height = readBigEndian32(body + 4);
            const int depth = body[8];
            colourType = body[9];
            if (!pngDepthFitsColourType(depth, colourType) || body[10] != 0 || body[11] != 0 || body[12] > 1) return false;
        } else if (chunk.type == "IEND") {
            return i + 1 == chunks->size() && imageData;
        } else if (chunk.type == "PLTE") {
            palette = true;
        } else if (chunk.type == "IDAT") {
            if (colourType == 3 && !palette) return false;
            imageData = true;
        } else if (chunk.type == "eXIf") {
            return false;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> LinuxImageCodec::readPngAsItIs(const std::filesystem::path& file) {
    const auto source = RegularFileSource::open(file);
    char signature[8];
    // Another type of image is not read further.
    if (!source || !source->readAt(0, signature, sizeof signature) ||
        std::string_view(signature, sizeof signature) != kPngSignature) {
        return std::nullopt;
    }
    auto data = source->readAll(std::min(limits_.maxFileBytes, limits_.maxDecodeBytes));
    uint64_t width = 0, height = 0;
    if (!data || !isWholePlainPng(*data, width, height)) return std::nullopt;
    // The decode's own limits: its pixels and the file's bytes within what one decode may allocate.
    if (!withinCap(width, height, limits_.maxPixels) ||
        rgbaBytes(width, height) > limits_.maxDecodeBytes - data->size()) {
        return std::nullopt;
    }
    return data;
}

std::optional<ImageProperties> LinuxImageCodec::properties(const std::filesystem::path& file) {
    const auto source = RegularFileSource::open(file);
    if (!source) return std::nullopt;
    return readImageProperties(*source);
}

}  // namespace qiro
