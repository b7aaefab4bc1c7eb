// Files served per second and bytes per second by the "qiro-file" scheme handler: the whole road of a request
// (validation, containment of the path and of the opened descriptor, the read on the read queue, the answer on the
// main loop) for one 4 MB capture image and for many small files; and the memory a slow reader of a huge file costs.
#include "core/Dispatch.h"
#include "core/FileIO.h"
#include "platform/UrlSchemeTask.h"
#include "web/QiroFileAccessPolicy.h"
#include "web/QiroFileSchemeHandler.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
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

// A reader slower than the disk, as a page's stream is: it keeps a copy of every piece handed over (as the desktop
// task's body stream does) and takes kSlowReaderRate bytes a second off the front, a tick every 10 ms. Telling its
// pace (`paced`) it signals each piece it took whole.
class SlowReaderTask final : public UrlSchemeTask {
public:
    SlowReaderTask(std::string url, bool paced) : url_(std::move(url)), paced_(paced) {}
    std::optional<std::string> requestUrl() const override { return url_; }
    void didReceiveResponse(const HttpResponse&) override {}
    void didReceiveData(std::string_view data) override {
        pieces_.emplace_back(data);
        held += data.size();
        mostHeld = std::max(mostHeld, held);
    }
    void didFinish() override { finished = true; }
    void didFail(const Error&) override { failed = true; }
    bool observeReader(ReaderSignals signals) override {
        signals_ = std::move(signals);
        return paced_;
    }
    void take(size_t count) {
        while (count > 0 && !pieces_.empty()) {
            const size_t n = std::min(count, pieces_.front().size() - offset_);
            offset_ += n;
            count -= n;
            held -= n;
            taken += n;
            if (offset_ == pieces_.front().size()) {
                pieces_.pop_front();
                offset_ = 0;
                if (paced_) signals_.pieceTaken();
            }
        }
    }
    void leave() { signals_.readerLeft(); }
    uint64_t held = 0, mostHeld = 0, taken = 0;
    bool finished = false, failed = false;

private:
    std::string url_;
    bool paced_;
    ReaderSignals signals_;
    std::deque<std::string> pieces_;
    size_t offset_ = 0;
};

constexpr uint64_t kSlowReaderRate = uint64_t{16} << 20;
constexpr auto kSlowReadTime = std::chrono::seconds(10);
// Reading stops there: a reader that does not tell its pace would otherwise be handed the whole file.
constexpr uint64_t kHeldLimit = uint64_t{1} << 30;

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The largest file one response serves (a sparse file) read for 10 s by the slow reader, with the handler's shared read queue and a main loop on
// the real clock. Arg 0: the reader does not tell its pace (every piece counts as taken when handed over); arg 1:
// it does. Counters: the resident size above the size before the request (largest sampled every 100 ms, and at
// the end), the most bytes the reader held untaken, the bytes it took, and how long reading ran.
void BM_SlowReaderOfHugeFile(benchmark::State& state) {
    const bool paced = state.range(0) != 0;
    const fs::path huge = scratch().data / "captures" / "task" / "huge.bin";
    {
        std::ofstream(huge).close();
        fs::resize_file(huge, QiroFileSchemeHandler::kMaxResponseBytes);
    }
    for (auto _ : state) {
        MainLoop loop(MainLoop::ClockMode::Real);
        ScopedMainLoop scoped(loop);
        auto handler = makeHandler();
        auto task = std::make_shared<SlowReaderTask>("qiro-file://" + huge.string(), paced);
        const long before = residentKiB();
        long mostGrown = 0;
        const auto start = std::chrono::steady_clock::now();
        double ranFor = 0;
        handler->startTask(task);
        int ticks = 0;
        std::function<void()> tick = [&] {
            ++ticks;
            task->take(kSlowReaderRate / 100);
            if (ticks % 10 == 0) mostGrown = std::max(mostGrown, residentKiB() - before);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (elapsed >= kSlowReadTime || task->held >= kHeldLimit || task->finished || task->failed) {
                ranFor = std::chrono::duration<double>(elapsed).count();
                mostGrown = std::max(mostGrown, residentKiB() - before);
                task->leave();
                loop.quit();
                return;
            }
            loop.after(millis(10), tick);
        };
        loop.after(millis(10), tick);
        loop.run();
        state.counters["rss_growth_MiB"] = static_cast<double>(mostGrown) / 1024;
        state.counters["held_MiB"] = static_cast<double>(task->mostHeld) / (1 << 20);
        state.counters["taken_MiB"] = static_cast<double>(task->taken) / (1 << 20);
        state.counters["seconds"] = ranFor;
        // Lets the reads still on their way come back before the handler goes.
        loop.after(millis(200), [&] { loop.quit(); });
        loop.run();
    }
    fs::remove(huge);
}
BENCHMARK(BM_SlowReaderOfHugeFile)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace qiro

BENCHMARK_MAIN();
