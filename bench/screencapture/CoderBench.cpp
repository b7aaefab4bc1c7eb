// The screenshot tool's file, made for its reader (bench/README.md, "screenshot tool"): the coders that could make
// it, on the same filtered rows, and then the reader's decode of the file with libpng; and the tool's whole writer.
//
//   bench_screencapture [--benchmark_filter=...]      (run it pinned: taskset -c 2 / 2-3 / 2-7 for 1, 2, 6 processors)
//
// Screens: the overlay bench's photo-like desktop at 1920x1080 and 3840x2160, and the imaging corpus's pages
// (bench/imaging/make_corpus.sh; QIRO_BENCH_CORPUS names the folder, default build-bench/corpus) where they are made:
// `desktop` (a photograph behind windows) and `editor` (a screen of text).
//
// BM_Coder/<screen>/<coder>: the rows filtered as the tool filters them (outside the timing), then coded into one
// zlib stream; the iteration's time is the coding. Coders: `isal-bands` (src/pixels's deflate in bands with the fast
// coder, ISA-L level 1 on every processor), `libdeflate-1` (libdeflate's level 1, one call on one thread),
// `zlib-1-bands` (the same bands coded by zlib at its fastest level). Counters: `cpu_ms` the processor time of the
// coding (every thread), `reader_ms` libpng's decode of the PNG holding the stream (to RGBA, as the host decodes),
// `to_reader_ms` the two, `bytes` the stream.
// BM_ToolWriter/<screen>: the tool's writer (writeRgbPng: filters, the fast coder, the file's chunks) into memory,
// with its `cpu_ms`, `reader_ms` and `bytes`.
#include "../desktop/BenchDesktopColour.h"
#include "PngWriter.h"
#include "pixels/BandedDeflate.h"
#include "pixels/PngChunks.h"
#include "pixels/PngFilter.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qiro;

struct Screen {
    std::string name;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Screen photoLike(int width, int height) {
    Screen s{"photo-like-" + std::to_string(width) + "x" + std::to_string(height), width, height, {}};
    s.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    uint8_t* p = s.rgb.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 3) {
            const unsigned long c = qiroBenchDesktopColour(x, y);
            p[0] = static_cast<uint8_t>(c >> 16), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c);
        }
    }
    return s;
}

std::unique_ptr<Screen> fromFile(const std::filesystem::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return nullptr;
    image.format = PNG_FORMAT_RGB;
    auto s = std::make_unique<Screen>();
    s->name = file.stem().string();
    s->width = static_cast<int>(image.width);
    s->height = static_cast<int>(image.height);
    s->rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, s->rgb.data(), 0, nullptr)) return nullptr;
    return s;
}

// The rows as the tool filters them: each row's filter with the least sum of residuals.
std::string filtered(const Screen& s) {
    const size_t n = static_cast<size_t>(s.width) * 3, stride = n + 1;
    std::string out(stride * static_cast<size_t>(s.height), '\0');
    std::vector<uint8_t> zeros(n, 0), scratch(4 * n);
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* row = s.rgb.data() + static_cast<size_t>(y) * n;
        pngFilterRowBest(row, y > 0 ? row - n : zeros.data(), n, 3,
                         reinterpret_cast<uint8_t*>(out.data()) + static_cast<size_t>(y) * stride, scratch.data());
    }
    return out;
}

double processMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double millisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// libpng's decode of an RGB PNG to RGBA, in milliseconds; aborts when it does not give the screen's pixels.
double readerMs(const std::string& png, const Screen& s) {
    const auto start = std::chrono::steady_clock::now();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> rgba;
    bool ok = png_image_begin_read_from_memory(&image, png.data(), png.size());
    if (ok) {
        image.format = PNG_FORMAT_RGBA;
        rgba.resize(PNG_IMAGE_SIZE(image));
        ok = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr);
    }
    const double ms = millisSince(start);
    for (size_t i = 0; ok && i < static_cast<size_t>(s.width) * static_cast<size_t>(s.height); i += 997)
        ok = std::memcmp(&rgba[i * 4], &s.rgb[i * 3], 3) == 0;
    if (!ok) {
        std::fprintf(stderr, "the reader did not get the screen's pixels back\n");
        std::abort();
    }
    return ms;
}

std::string pngOf(const Screen& s, const std::string& stream) {
    std::string png;
    appendPngHeader(png, static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.height), 8, 2);
    const std::string_view pieces[] = {stream};
    writePngImageData(pieces, [&png](std::string_view bytes) { return png.append(bytes), true; });
    appendPngChunk(png, "IEND", {});
    return png;
}

using Coder = std::function<std::string(const std::string& rows, size_t stride)>;

// The stream of the rows in the tool's bands by `coder`, gathered into one string.
std::string inBands(const DeflateCoder& coder, const std::string& rows, size_t stride) {
    DeflatedStream stream;
    if (!deflateInBands(stream, coder, rows, std::max<size_t>(stride * 32, size_t{1} << 17))) std::abort();
    std::string out;
    out.reserve(stream.size());
    for (const auto piece : stream.pieces()) out.append(piece);
    return out;
}

std::string isalBands(const std::string& rows, size_t stride) { return inBands(DeflateCoder::fast(), rows, stride); }

std::string libdeflateOne(const std::string& rows, size_t) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    std::string out(libdeflate_zlib_compress_bound(c, rows.size()), '\0');
    out.resize(libdeflate_zlib_compress(c, rows.data(), rows.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    if (out.empty()) std::abort();
    return out;
}

std::string zlibBands(const std::string& rows, size_t stride) { return inBands(DeflateCoder::zlib(1), rows, stride); }

void codeScreen(benchmark::State& state, const Screen* s, Coder coder) {
    const std::string rows = filtered(*s);
    const size_t stride = static_cast<size_t>(s->width) * 3 + 1;
    double cpu = 0, reader = 0, wall = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const double cpuStart = processMs();
        const auto start = std::chrono::steady_clock::now();
        const std::string stream = coder(rows, stride);
        const double ms = millisSince(start);
        cpu += processMs() - cpuStart;
        wall += ms;
        state.SetIterationTime(ms / 1000);
        state.PauseTiming();
        bytes = stream.size();
        reader += readerMs(pngOf(*s, stream), *s);
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpu / n;
    state.counters["reader_ms"] = reader / n;
    state.counters["to_reader_ms"] = (wall + reader) / n;
    state.counters["bytes"] = static_cast<double>(bytes);
}

void toolWriter(benchmark::State& state, const Screen* s) {
    const size_t rowBytes = static_cast<size_t>(s->width) * 3;
    double cpu = 0, reader = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        char* buffer = nullptr;
        size_t size = 0;
        FILE* stream = open_memstream(&buffer, &size);
        const double cpuStart = processMs();
        const auto start = std::chrono::steady_clock::now();
        const bool written = screencapture::writeRgbPng(stream, s->width, s->height, 1.0, [&](int y, uint8_t* row) {
            std::memcpy(row, s->rgb.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
        });
        std::fclose(stream);
        state.SetIterationTime(millisSince(start) / 1000);
        cpu += processMs() - cpuStart;
        state.PauseTiming();
        const std::string png(buffer, size);
        std::free(buffer);
        if (!written) std::abort();
        bytes = png.size();
        reader += readerMs(png, *s);
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpu / n;
    state.counters["reader_ms"] = reader / n;
    state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::unique_ptr<Screen>> screens;
    screens.push_back(std::make_unique<Screen>(photoLike(1920, 1080)));
    screens.push_back(std::make_unique<Screen>(photoLike(3840, 2160)));
    const char* corpus = std::getenv("QIRO_BENCH_CORPUS");
    const std::filesystem::path folder = corpus && *corpus ? corpus : QIRO_SOURCE_DIR "/build-bench/corpus";
    for (const char* page : {"desktop", "editor"}) {
        for (const char* size : {"1920x1080", "3840x2160"}) {
            if (auto s = fromFile(folder / (std::string(page) + "-" + size + ".png"))) screens.push_back(std::move(s));
        }
    }
    const std::pair<const char*, Coder> coders[] = {
        {"isal-bands", isalBands}, {"libdeflate-1", libdeflateOne}, {"zlib-1-bands", zlibBands}};
    for (const auto& s : screens) {
        for (const auto& [name, coder] : coders) {
            benchmark::RegisterBenchmark(("BM_Coder/" + s->name + "/" + name).c_str(), codeScreen, s.get(), coder)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(7);
        }
        benchmark::RegisterBenchmark(("BM_ToolWriter/" + s->name).c_str(), toolWriter, s.get())
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(7);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
