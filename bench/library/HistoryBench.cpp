// "historyGetList" over 10,000 task folders (one in ten without a scale factor, so its data.json is read too), side
// by side with a bare loop that lists the folder and reads and parses the same files; and the age job over them.
#include "core/EventSink.h"
#include "core/FileIO.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "imaging/ImageEncoder.h"
#include "library/HistoryService.h"
#include "library/LibraryMaintenance.h"
#include "library/WallpaperService.h"
#include "platform/linux/LinuxImageCodec.h"
#include "platform/linux/PosixFileOperations.h"
#include "support/FixedWallClock.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <time.h>

#include <chrono>

namespace qiro {
namespace {

constexpr int kTasks = 10000;

struct NoEvents final : EventSink {
    void emit(const std::string&, const Json&, const Json&, const std::optional<std::string>&) override {}
    void broadcastSettingsUpdated(const std::vector<std::string>&) override {}
};

struct Corpus {
    test::TempDir dir;
    std::shared_ptr<NoEvents> events = std::make_shared<NoEvents>();
    std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>(dir.path(), events);
    std::shared_ptr<PathService> paths = std::make_shared<PathService>(dir.path(), settings);
    LibraryContext context{paths, std::make_shared<PosixFileOperations>(),
                           std::make_shared<NullDataDirAccessReporter>(), events};
    std::filesystem::path captures = paths->baseDataDir() / "captures";

    Corpus() {
        std::filesystem::create_directories(captures);
        for (int i = 0; i < kTasks; ++i) {
            const std::string id = "20240101_" + std::to_string(100000 + i) + "_abcdefghjkmnpqrs";
            const auto folder = captures / id;
            std::filesystem::create_directory(folder);
            Json meta{{"task_id", id},
                      {"created_at", "2024-01-01T10:00:00Z"},
                      {"created_at_ms", 1704103200000 + i},
                      {"base_image_filename", "capture.png"},
                      {"base_image_width", 2880},
                      {"base_image_height", 1800}};
            if (i % 10 != 0) meta["base_image_scale_factor"] = 2;
            writeWholeFile(folder / "meta.json", toFileText(meta));
            Json data{
                {"base_image",
                 {{"filename", "capture.png"}, {"pixel_ratio", 2}, {"meta_info", {{"width", 2880}, {"height", 1800}}}}},
                {"mark_items", Json::array()},
                {"canvas_configs", {{"padding", 32}}}};
            writeWholeFile(folder / "data.json", toFileText(data));
        }
    }
    static Corpus& shared() {
        static Corpus corpus;
        return corpus;
    }
};

void BM_HistoryGetList(benchmark::State& state) {
    auto& c = Corpus::shared();
    HistoryService history(c.context);
    for (auto _ : state) {
        const Json list = history.listForFrontEnd();
        if (list.size() != kTasks) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_HistoryGetList)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same listing with one more task folder whose meta.json is 64 MiB of broken JSON: the listing reads at most
// kMaxRecordDocumentBytes of it, so it costs about as much as the listing without it.
void BM_HistoryGetListWithAHugeMeta(benchmark::State& state) {
    auto& c = Corpus::shared();
    const auto folder = c.captures / "huge";
    std::filesystem::create_directory(folder);
    writeWholeFile(folder / "meta.json", "{\"x\": \"" + std::string(size_t{64} << 20, 'x'));
    HistoryService history(c.context);
    for (auto _ : state) {
        const Json list = history.listForFrontEnd();
        if (list.size() != kTasks) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(list);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_HistoryGetListWithAHugeMeta)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same listing with one more task whose meta.json has no scale factor and whose data.json carries 64 MiB of
// inline image after its pixel ratio: the listing reads that file only up to the ratio.
void BM_HistoryGetListWithAHugeData(benchmark::State& state) {
    auto& c = Corpus::shared();
    const auto folder = c.captures / "huge";
    std::filesystem::create_directory(folder);
    writeWholeFile(folder / "meta.json",
                   R"({"created_at_ms": 1, "base_image_width": 2880, "base_image_height": 1800})");
    writeWholeFile(folder / "data.json", R"({"base_image": {"pixel_ratio": 2}, "mark_items": [{"src": ")" +
                                             std::string(size_t{64} << 20, 'A') + "\"}]}");
    HistoryService history(c.context);
    for (auto _ : state) {
        const Json list = history.listForFrontEnd();
        if (list.size() != kTasks + 1 || list.back()["scale_factor"] != 2.0) state.SkipWithError("wrong list");
        benchmark::DoNotOptimize(list);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_HistoryGetListWithAHugeData)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: list the folder, read and parse every meta.json (and data.json where the scale factor is missing).
size_t bareReadAndParse(const std::filesystem::path& captures) {
    size_t parsed = 0;
    DIR* d = ::opendir(captures.c_str());
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const auto folder = captures / e->d_name;
        auto meta = parseJson(*readWholeFile(folder / "meta.json"));
        if (!meta->contains("base_image_scale_factor"))
            benchmark::DoNotOptimize(parseJson(*readWholeFile(folder / "data.json")));
        ++parsed;
    }
    ::closedir(d);
    return parsed;
}

void BM_BareReadAndParse(benchmark::State& state) {
    auto& c = Corpus::shared();
    for (auto _ : state) {
        if (bareReadAndParse(c.captures) != kTasks) state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_BareReadAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare loop over the same listing the history uses (every entry looked at).
void BM_BareOverFileOperationsList(benchmark::State& state) {
    auto& c = Corpus::shared();
    for (auto _ : state) {
        size_t parsed = 0;
        for (const auto& e : c.context.files().list(c.captures)) {
            if (!e.isFolder()) continue;
            const auto folder = c.captures / e.name;
            auto meta = parseJson(*readWholeFile(folder / "meta.json"));
            if (!meta->contains("base_image_scale_factor"))
                benchmark::DoNotOptimize(parseJson(*readWholeFile(folder / "data.json")));
            ++parsed;
        }
        if (parsed != kTasks) state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_BareOverFileOperationsList)->Unit(benchmark::kMillisecond)->UseRealTime();

// The listing alone (the file operations' list, which looks at every entry).
void BM_ListCaptures(benchmark::State& state) {
    auto& c = Corpus::shared();
    for (auto _ : state) benchmark::DoNotOptimize(c.context.files().list(c.captures));
}
BENCHMARK(BM_ListCaptures)->Unit(benchmark::kMillisecond)->UseRealTime();

// The age job over the same folders with a limit that keeps every task.
void BM_DeleteOldHistoryScan(benchmark::State& state) {
    auto& c = Corpus::shared();
    auto clock = std::make_shared<FixedWallClock>(1704103200000 + 86400000);
    auto codec = std::make_shared<LinuxImageCodec>();
    SerialQueue worker("bench.worker");
    MainLoop loop;
    WallpaperService::Collaborators w;
    w.settings = c.settings;
    w.loop = &loop;
    w.worker = &worker;
    w.encoder = std::make_shared<ImageEncoder>(codec);
    w.codec = codec;
    w.clock = clock;
    auto wallpapers = std::make_shared<WallpaperService>(c.context, std::move(w));
    LibraryMaintenance jobs(c.context, c.settings, wallpapers, clock);
    for (auto _ : state) jobs.deleteOldHistory();
    if (std::distance(std::filesystem::directory_iterator(c.captures), {}) != kTasks) state.SkipWithError("removed");
}
BENCHMARK(BM_DeleteOldHistoryScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// "historyGetList" and the bare loop of BM_BareReadAndParse taken in turn, the order swapped every iteration so a
// change of the machine's pace reaches both; the counters are the listing's time over the loop's, wall and CPU.
// The bare loop's answer is the count of tasks it parsed, which the listing must match.
void BM_HistoryGetListOverBareLoop(benchmark::State& state) {
    auto& c = Corpus::shared();
    HistoryService history(c.context);
    const auto cpuNow = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const auto wallNow = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    double listWall = 0, listCpu = 0, bareWall = 0, bareCpu = 0;
    const auto timeList = [&] {
        const double w = wallNow(), cpu = cpuNow();
        const Json list = history.listForFrontEnd();
        listCpu += cpuNow() - cpu;
        listWall += wallNow() - w;
        return list.size();
    };
    const auto timeBare = [&] {
        const double w = wallNow(), cpu = cpuNow();
        const size_t parsed = bareReadAndParse(c.captures);
        bareCpu += cpuNow() - cpu;
        bareWall += wallNow() - w;
        return parsed;
    };
    bool listFirst = true;
    for (auto _ : state) {
        size_t listed = 0, parsed = 0;
        if (listFirst) {
            listed = timeList();
            parsed = timeBare();
        } else {
            parsed = timeBare();
            listed = timeList();
        }
        listFirst = !listFirst;
        if (listed != parsed || listed != kTasks) state.SkipWithError("wrong count");
    }
    state.counters["wall_ratio"] = listWall / bareWall;
    state.counters["cpu_ratio"] = listCpu / bareCpu;
    state.counters["list_ms"] = 1000 * listWall / double(state.iterations());
    state.counters["bare_ms"] = 1000 * bareWall / double(state.iterations());
}
BENCHMARK(BM_HistoryGetListOverBareLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace
}  // namespace qiro

BENCHMARK_MAIN();
