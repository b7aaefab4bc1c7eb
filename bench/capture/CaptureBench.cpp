// Writing a capture task (PNG encoding of the image, the two JSON files and their atomic writes) and one export job,
// at the sizes of a common and a 4K display.
#include "capture/CaptureSaveImage.h"
#include "capture/CaptureService.h"
#include "capture/CaptureTempFolder.h"
#include "core/EventSink.h"
#include "core/FileIO.h"
#include "core/Uuid.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "imaging/ImageEncoder.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/headless/HeadlessScreens.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/headless/ScriptedProcessLauncher.h"
#include "platform/linux/LinuxImageCodec.h"
#include "support/FixedWallClock.h"
#include "support/RecordingEventSink.h"
#include "web/PreviewWebViewController.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace qiro {
namespace {

// A screen-like picture: flat panels, gradients and a band of text-like noise, the same at every run.
Image screenLike(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(image.byteCount());
    // The seed is a constant and advances only on text-like pixels, in row order, so a given size
    // has the same bytes at every run. Changing the scan order or the branches below changes the
    // noise, and with it what the encoders have to do.
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
            if (y < height / 12) {
                // The top twelfth ramps from grey 200 to 239: at height 1080 it is 90 rows, and
                // the last one gives 200 + 40 * 89 / 91 = 239.
                p[0] = p[1] = p[2] = static_cast<uint8_t>(200 + 40 * y / (height / 12 + 1));
            } else if (x < width / 5) {
                p[0] = 36, p[1] = 40, p[2] = 48;
            } else if ((y / 18) % 2 == 0 && x % 400 < 360) {
                // Bands of 18 rows alternate with the gradient and break for 40 pixels in each
                // 400. The seed wraps modulo 2^32 and its top byte picks the ink: 90 of the 256
                // values give dark 30, the others 250, so about 35% of these pixels are dark.
                seed = seed * 1664525u + 1013904223u;
                const uint8_t ink = (seed >> 24) < 90 ? 30 : 250;
                p[0] = p[1] = p[2] = ink;
            } else {
                p[0] = static_cast<uint8_t>(x * 255 / width);
                p[1] = static_cast<uint8_t>(y * 255 / height);
                p[2] = 180;
            }
            p[3] = 255;
        }
    }
    return image;
}

void BM_WriteTask(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / ("qiro-bench-capture-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    auto events = std::make_shared<RecordingEventSink>();
    auto settings = std::make_shared<SettingsService>(root / "base", events);
    HeadlessEnvironment env("/nonexistent-home", root.string());
    auto clock = std::make_shared<FixedWallClock>(1714545000123);
    CaptureService::Collaborators c;
    c.paths = std::make_shared<PathService>(root / "base", settings);
    c.settings = settings;
    c.codec = std::make_shared<LinuxImageCodec>();
    c.library = std::make_shared<NullCaptureLibrary>();
    c.events = events;
    c.reporter = std::make_shared<NullDataDirAccessReporter>();
    c.screens = std::make_shared<HeadlessScreens>();
    c.input = std::make_shared<HeadlessInputState>();
    c.temp = std::make_shared<CaptureTempFolder>(env, clock);
    c.tool = std::make_shared<ScreenshotTool>(std::make_shared<ScriptedProcessLauncher>(), "/none");
    c.clock = clock;
    CaptureService service(c);
    const Image image = screenLike(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto dataDir = root / "data";
    for (auto _ : state) {
        const auto result = service.writeTask(image, dataDir, 2.0);
        benchmark::DoNotOptimize(result);
        // The finished task is deleted with the clock stopped: the deletion is no part of the
        // write, and without it the task folders would stay on the disk until the run ends.
        state.PauseTiming();
        std::filesystem::remove_all(dataDir / "captures" / result.taskId);
        state.ResumeTiming();
    }
    // Throughput counts the uncompressed pixel bytes, not the bytes that reach the disk, so the
    // two image sizes can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.byteCount()));
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_WriteTask)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

// One export job and, for comparison, its two encodes alone (preview.png at level 0 and the output at level 5,
// both atomic): the job's own work beyond them is reading data.json and meta.json, writing meta.json and claiming
// the output name.
struct ExportBench {
    std::filesystem::path root;
    std::shared_ptr<PathService> paths;
    std::shared_ptr<ImageEncoder> encoder;
    std::shared_ptr<CaptureSaveImage> pipeline;
    // The pipeline gets this one object both as its export queue and as its main loop. Neither
    // export bench runs it: saveImage is called directly and hands back the output path.
    MainLoop loop{MainLoop::ClockMode::Virtual};

    ExportBench() {
        root = std::filesystem::temp_directory_path() / ("qiro-bench-export-" + std::to_string(::getpid()));
        auto settings = std::make_shared<SettingsService>(root / "base", std::make_shared<RecordingEventSink>());
        paths = std::make_shared<PathService>(root / "base", settings);
        std::filesystem::create_directories(paths->tmpDir());
        auto library = std::make_shared<NullCaptureLibrary>(paths->baseDataDir());
        // The id "t" ties three places together: this folder, the task_id in meta.json and the id
        // that BM_ExportJob passes to saveImage. The folder comes from the same library the
        // pipeline gets, so both look in one place.
        const auto task = requireTaskDirectory(*library, "t");
        std::filesystem::create_directories(task);
        writeWholeFile(task / "meta.json", R"({"task_id":"t","width":1920,"height":1080})");
        writeWholeFile(task / "data.json", R"({"width":1920,"height":1080,"canvas_configs":{"padding":20}})");
        encoder = std::make_shared<ImageEncoder>(std::make_shared<LinuxImageCodec>());
        CaptureSaveImage::Collaborators p;
        p.paths = paths;
        p.library = library;
        p.encoder = encoder;
        p.reporter = std::make_shared<NullDataDirAccessReporter>();
        p.clock = std::make_shared<FixedWallClock>(1714545000123);
        // These callbacks take the place of the user interface: no preview page is made, no export
        // location is set, and the chooser answers at once with no choice instead of waiting for a
        // person.
        p.makePreview = [](const std::string&, Size) -> std::shared_ptr<PreviewWebViewController> { return nullptr; };
        p.currentExportLocation = [] { return std::optional<std::string>(); };
        p.chooseExportLocation = [](std::function<void(std::optional<std::string>)> done) { done(std::nullopt); };
        p.startAccessing = [](const std::string&) {};
        p.random = [](uint64_t bound) { return randomBelow(bound); };
        // The deleter does nothing because the loop is a member of this struct; the default one
        // would call delete on memory that was never allocated on its own.
        p.exportQueue = std::shared_ptr<Executor>(&loop, [](Executor*) {});
        p.loop = &loop;
        pipeline = std::make_shared<CaptureSaveImage>(std::move(p));
    }
    ~ExportBench() { std::filesystem::remove_all(root); }
};

// The third benchmark argument indexes this array, so its length and order must agree with the
// loop bound of 3 in exportArgs.
const EncodeFormat kFormats[] = {EncodeFormat::png, EncodeFormat::jpeg, EncodeFormat::webp};

void BM_ExportJob(benchmark::State& state) {
    ExportBench b;
    const Image image = screenLike(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const RenderSaveOptions options{true, kFormats[state.range(2)], 5};
    for (auto _ : state) {
        const auto out = b.pipeline->saveImage(image, "t", options, std::nullopt);
        state.PauseTiming();
        // Removing the output lets the next iteration claim its name in the same folder state as
        // the first, not beside a growing row of earlier exports.
        std::filesystem::remove(out);
        state.ResumeTiming();
    }
    state.SetLabel(std::string(toString(options.format)));
}

void BM_ExportEncodesAlone(benchmark::State& state) {
    ExportBench b;
    const Image image = screenLike(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const EncodeFormat format = kFormats[state.range(2)];
    EncodeOptions preview;
    preview.level = 0;
    preview.atomic = true;
    EncodeOptions output;
    // Level 5 here and in the options of BM_ExportJob must stay equal, or the difference between
    // the two benches no longer shows the job's own work.
    output.level = 5;
    output.atomic = true;
    const auto folder = b.paths->tmpDir();
    for (auto _ : state) {
        // Both file names are fixed, so each iteration replaces the files of the one before and
        // nothing has to be deleted in between.
        b.encoder->encode(image, EncodeFormat::png, preview, folder / "preview.png");
        b.encoder->encode(image, format, output, folder / "out");
    }
    state.SetLabel(std::string(toString(format)));
}

void exportArgs(benchmark::internal::Benchmark* bench) {
    for (int format = 0; format < 3; ++format) {
        bench->Args({1920, 1080, format});
        bench->Args({3840, 2160, format});
    }
}
BENCHMARK(BM_ExportJob)->Apply(exportArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportEncodesAlone)->Apply(exportArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qiro

BENCHMARK_MAIN();
