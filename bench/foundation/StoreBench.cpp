// The dictionary store and settings reads: every call reads (and a change rewrites) the file, so these measure
// the cost of one file round trip of a realistic dictionary.
#include "core/EventSink.h"
#include "foundation/JsonDictDb.h"
#include "foundation/Logger.h"
#include "foundation/SettingsService.h"
#include "platform/headless/RecordingLogSink.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qiro;
namespace fs = std::filesystem;

namespace {

// The benchmarks below declare their ScratchDir before the store that uses it, so the store is
// destroyed first and the folder is removed after it.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp replaces the six X characters in place, so it needs this writable string, which
        // afterwards holds the path of the created folder.
        std::string tmpl = (fs::temp_directory_path() / "qiro-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed removal from throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// 100 keys of mixed values, a few nested, like a busy settings or presets dictionary.
Json hundredKeys() {
    Json d = Json::object();
    for (int i = 0; i < 100; ++i) {
        const std::string key = "key_" + std::to_string(i);
        // The remainder picks the kind: key_57 (57 % 4 = 1) is the integer 57, which the get
        // benchmark reads, and key_42 (42 % 4 = 2, 42 % 8 = 2) is the boolean true, which the set
        // benchmark overwrites.
        switch (i % 4) {
            case 0: d[key] = "value number " + std::to_string(i); break;
            case 1: d[key] = i; break;
            case 2: d[key] = (i % 8 == 2); break;
            default: d[key] = Json{{"name", key}, {"items", Json::array({1, 2.5, "x"})}}; break;
        }
    }
    return d;
}

void quietLogs() {
    // This replaces the process-wide logger, so it is called before the store or service is built.
    Logger::setShared(std::make_shared<Logger>(std::make_shared<RecordingLogSink>(), Logger::LogLevel::error));
}

// Settings writes announce their keys; nobody listens here.
class DiscardingEventSink final : public EventSink {
public:
    void emit(const std::string&, const Json&, const Json&, const std::optional<std::string>&) override {}
    void broadcastSettingsUpdated(const std::vector<std::string>&) override {}
};

void BM_JsonDictDbGet(benchmark::State& state) {
    quietLogs();
    ScratchDir dir;
    JsonDictDb db(dir.path());
    db.write("dict", hundredKeys());
    for (auto _ : state) {
        auto v = db.queue().syncResult([&] { return db.get("dict", "key_57"); });
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_JsonDictDbGet);

void BM_JsonDictDbSet(benchmark::State& state) {
    quietLogs();
    ScratchDir dir;
    JsonDictDb db(dir.path());
    db.write("dict", hundredKeys());
    int64_t i = 0;
    for (auto _ : state) {
        // The counter gives each call a value different from the one stored, so no iteration sets
        // what is already there. The change goes through the barrier form of the queue, while the
        // read above uses the plain one.
        bool ok = db.queue().barrierSyncResult([&] { return db.set("dict", "key_42", ++i); });
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_JsonDictDbSet);

void BM_SettingsGet(benchmark::State& state) {
    quietLogs();
    ScratchDir dir;
    SettingsService settings(dir.path(), std::make_shared<DiscardingEventSink>());
    // With argument 0 nothing is written before the loop. With argument 1 three keys are stored,
    // and the key read below is not one of them.
    if (state.range(0)) settings.update(Json{{"locale", "en"}, {"theme", "dark"}, {"show_logo", false}});
    for (auto _ : state) {
        auto v = settings.getBool("play_sound_when_capture", true);
        benchmark::DoNotOptimize(v);
    }
    state.SetLabel(state.range(0) ? "small file" : "no file");
}
BENCHMARK(BM_SettingsGet)->Arg(0)->Arg(1);

void BM_SettingsGetAll(benchmark::State& state) {
    quietLogs();
    ScratchDir dir;
    SettingsService settings(dir.path(), std::make_shared<DiscardingEventSink>());
    settings.update(Json{{"locale", "en"}, {"hotkeys", Json::array({Json{{"name", "capture_area"}, {"key", "F1"}}})}});
    for (auto _ : state) {
        auto v = settings.getAll();
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_SettingsGetAll);

}  // namespace

BENCHMARK_MAIN();
