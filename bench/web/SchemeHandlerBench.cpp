// Files served per second and bytes per second by the "qiro-file" scheme handler: the whole road of a request
// (validation, containment of the path and of the opened descriptor, the read on the read queue, the answer on the
// main loop) for one 4 MB capture image and for many small files.
#include "core/Dispatch.h"
#include "core/FileIO.h"
#include "platform/UrlSchemeTask.h"
#include "web/QiroFileAccessPolicy.h"
#include "web/QiroFileSchemeHandler.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace qiro {
namespace {

namespace fs = std::filesystem;

// Counts what it receives; holds no copy of the body.
class CountingTask final : public UrlSchemeTask {
public:
    explicit CountingTask(std::string url) : url_(std::move(url)) {}
    std::optional<std::string> requestUrl() const override { return url_; }
    void didReceiveResponse(const HttpResponse&) override {}
    void didReceiveData(std::string_view data) override { bytes += data.size(); }
    void didFinish() override { finished = true; }
    void didFail(const Error&) override { failed = true; }
    size_t bytes = 0;
    bool finished = false, failed = false;

private:
    std::string url_;
};

struct Scratch {
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "qiro-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root = fs::canonical(tmpl);
        data = root / "Qiro.data";
        fs::create_directories(data / "captures" / "task");
        fs::create_directories(data / "presets" / "small");
        std::mt19937 rng(7);
        std::string big(4 * 1024 * 1024, '\0');
        for (auto& c : big) c = static_cast<char>(rng());
        writeWholeFile(data / "captures" / "task" / "capture.png", big);
        for (int i = 0; i < kSmallFiles; ++i) {
            std::string small(2048, static_cast<char>('a' + i % 26));
            writeWholeFile(data / "presets" / "small" / ("thumb_" + std::to_string(i) + ".png"), small);
        }
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static constexpr int kSmallFiles = 256;
    fs::path root, data;
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

std::shared_ptr<QiroFileSchemeHandler> makeHandler() {
    QiroFileSchemeHandler::Context context;
    context.userDataDir = [] { return scratch().root; };
    context.baseDataDir = [] { return scratch().data; };
    return std::make_shared<QiroFileSchemeHandler>(context, nullptr, QiroFileSchemeHandler::defaultReadQueue());
}

void BM_ServeCaptureImage(benchmark::State& state) {
    MainLoop loop;
    ScopedMainLoop scoped(loop);
    auto handler = makeHandler();
    const std::string url = "qiro-file://" + (scratch().data / "captures" / "task" / "capture.png").string();
    size_t bytes = 0;
    for (auto _ : state) {
        auto task = std::make_shared<CountingTask>(url);
        handler->startTask(task);
        loop.runUntilIdle();
        if (!task->finished) state.SkipWithError("not served");
        bytes += task->bytes;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ServeCaptureImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// A page showing many thumbnails: all requests started at once, answered as the reads complete.
void BM_ServeSmallFiles(benchmark::State& state) {
    MainLoop loop;
    ScopedMainLoop scoped(loop);
    auto handler = makeHandler();
    std::vector<std::string> urls;
    for (int i = 0; i < Scratch::kSmallFiles; ++i) {
        urls.push_back("qiro-file://" +
                       (scratch().data / "presets" / "small" / ("thumb_" + std::to_string(i) + ".png")).string());
    }
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<std::shared_ptr<CountingTask>> tasks;
        tasks.reserve(urls.size());
        for (const auto& url : urls) {
            tasks.push_back(std::make_shared<CountingTask>(url));
            handler->startTask(tasks.back());
        }
        loop.runUntilIdle();
        for (const auto& t : tasks) {
            if (!t->finished) state.SkipWithError("not served");
            bytes += t->bytes;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(urls.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ServeSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The read alone (no queue hop): open, fstat, descriptor path check, read.
void BM_PolicyReadCaptureImage(benchmark::State& state) {
    const std::string path = (scratch().data / "captures" / "task" / "capture.png").string();
    const std::vector<std::string> roots{scratch().data.string()};
    size_t bytes = 0;
    for (auto _ : state) {
        auto body = QiroFileAccessPolicy::readFile(path, roots);
        bytes += body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PolicyReadCaptureImage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qiro

BENCHMARK_MAIN();
