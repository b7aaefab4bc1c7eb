// Moving a data folder of 1,000 capture tasks with DataMigrationService, side by side with `cp -a`, `sync` and
// `rm -r` of the same folder. Both run over a scratch folder in QIRO_BENCH_DIR (default: the system temporary
// folder), on a fresh copy of one generated folder per iteration.
#include "core/EventSink.h"
#include "core/FileIO.h"
#include "foundation/DataMigrationService.h"
#include "platform/linux/PosixFileOperations.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace qiro {
namespace {

namespace fs = std::filesystem;

constexpr int kTasks = 1000;

class NoEvents final : public EventSink {
public:
    void emit(const std::string&, const Json&, const Json&, const std::optional<std::string>&) override {}
    void broadcastSettingsUpdated(const std::vector<std::string>&) override {}
};

class InlineQueue final : public Executor {
public:
    void async(Task task) override { task(); }
};

fs::path scratch() {
    const char* dir = std::getenv("QIRO_BENCH_DIR");
    fs::path root = (dir && *dir) ? fs::path(dir) : fs::temp_directory_path();
    root /= "qiro-migration-bench";
    return root;
}

// A data folder like a user's: 1,000 task folders of meta.json, data.json and a 40 KB image, presets, backgrounds.
const fs::path& templateFolder() {
    static const fs::path folder = [] {
        const fs::path f = scratch() / "template/Qiro.data";
        fs::remove_all(scratch());
        std::mt19937 random(7);
        std::string image(40 * 1024, '\0');
        for (int t = 0; t < kTasks; ++t) {
            const fs::path task = f / "captures" / ("task-" + std::to_string(t));
            fs::create_directories(task);
            writeWholeFile(task / "meta.json", R"({"id":")" + std::to_string(t) + R"(","type":"area","w":1920})");
            writeWholeFile(task / "data.json", std::string(2000, 'd'));
            for (auto& c : image) c = static_cast<char>(random());
            writeWholeFile(task / "image.png", image);
        }
        fs::create_directories(f / "presets");
        writeWholeFile(f / "presets/default.json", "{}");
        fs::create_directories(f / "backgrounds");
        writeWholeFile(f / "backgrounds/data.json", "{}");
        return f;
    }();
    return folder;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Paths below are our own scratch folders, never outside input.
void freshCopy(const fs::path& from, const fs::path& to) {
    fs::remove_all(to.parent_path());
    fs::create_directories(to.parent_path());
    run("cp -a '" + from.string() + "' '" + to.string() + "'");
    run("sync");
}

void BM_MigrateDataFolder(benchmark::State& state) {
    const fs::path from = scratch() / "old/Qiro.data";
    const fs::path to = scratch() / "new/Qiro.data";
    auto service =
        std::make_shared<DataMigrationService>(std::make_shared<PosixFileOperations>(), scratch() / "base",
                                               std::make_shared<NoEvents>(), nullptr, std::make_shared<InlineQueue>());
    for (auto _ : state) {
        state.PauseTiming();
        freshCopy(templateFolder(), from);
        fs::remove_all(to.parent_path());
        state.ResumeTiming();
        service->runMigration(from.string(), to.string());
    }
    if (!fs::is_empty(from)) state.SkipWithError("the old folder was not emptied");
}

void BM_CpSyncRm(benchmark::State& state) {
    const fs::path from = scratch() / "old/Qiro.data";
    const fs::path to = scratch() / "new/Qiro.data";
    for (auto _ : state) {
        state.PauseTiming();
        freshCopy(templateFolder(), from);
        fs::remove_all(to.parent_path());
        fs::create_directories(to.parent_path());
        state.ResumeTiming();
        run("cp -a '" + from.string() + "' '" + to.string() + "' && sync && rm -r '" + from.string() + "'");
    }
}

BENCHMARK(BM_MigrateDataFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CpSyncRm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace qiro
