// Start-up: from a program launched to its first window mapped on the X server, for `qiro` on a fresh base folder
// (its start window), `qiro` on a base folder whose data folder holds 10,000 tasks (its toolbar), and the bare GTK
// and WebKitGTK program of BarePage.c (one empty page, its window mapped once the page has loaded). The three take
// turns, run by run, so a change of the machine's pace reaches all of them; each run's process is stopped once its
// window is mapped. Pages come from web/index.html beside this file, which reports ready at once.
#include "core/FileIO.h"
#include "core/Json.h"
#include "support/TempDir.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace qiro {
namespace {

namespace fs = std::filesystem;

constexpr int kTasks = 10000;
constexpr double kMapLimitSeconds = 30;

struct Launch {
    std::string name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;  // set over the bench's own environment
};

// Milliseconds from the launch to the first top-level window mapped; negative when none came within the limit.
// `size` receives that window's size. The process group is stopped and reaped before it returns.
double launchToFirstMap(Display* display, const Launch& launch, std::string& size) {
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!launch.env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
    }
    for (const auto& [key, value] : launch.env) envText.push_back(key + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = launch.argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    while (XPending(display)) {
        XEvent stale;
        XNextEvent(display, &stale);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    double ms = -1;
    const auto limit = start + std::chrono::duration<double>(kMapLimitSeconds);
    while (ms < 0 && std::chrono::steady_clock::now() < limit) {
        if (!XPending(display)) {
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            ::poll(&p, 1, 50);
            if (!XPending(display)) continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, event.xmap.window, &attributes)) {
                size = std::to_string(attributes.width) + "x" + std::to_string(attributes.height);
            }
        }
    }
    ::kill(-pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(25000);
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A data folder of kTasks task folders as the capture service writes them, and a base folder naming it.
void makeFullBaseFolder(const fs::path& base, const fs::path& data) {
    fs::create_directories(base);
    fs::create_directories(data / "captures");
    fs::create_directories(base / "_qo_settings" / "dict");
    writeWholeFile(base / "_qo_settings" / "dict" / "settings.json",
                   toFileText(Json{{"base_data_dir", data.string()}}));
    for (int i = 0; i < kTasks; ++i) {
        const std::string id = "20240101_" + std::to_string(100000 + i) + "_abcdefghjkmnpqrs";
        const auto folder = data / "captures" / id;
        fs::create_directory(folder);
        writeWholeFile(folder / "meta.json", toFileText(Json{{"task_id", id},
                                                             {"created_at", "2024-01-01T10:00:00Z"},
                                                             {"created_at_ms", 1704103200000 + i},
                                                             {"base_image_filename", "capture.png"},
                                                             {"base_image_width", 2880},
                                                             {"base_image_height", 1800},
                                                             {"base_image_scale_factor", 2}}));
        writeWholeFile(folder / "data.json",
                       toFileText(Json{{"base_image", {{"filename", "capture.png"}, {"pixel_ratio", 2}}},
                                       {"mark_items", Json::array()}}));
    }
}

void BM_StartToFirstWindowMapped(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no X display (run it under tests/desktop/run-with-display.sh)");
        return;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    test::TempDir dir;
    const fs::path fresh = dir / "fresh", full = dir / "full", runtime = dir / "run";
    makeFullBaseFolder(full, dir / "data");
    const std::map<std::string, std::string> common{{"QIRO_RESOURCE_DIR", QIRO_SOURCE_DIR "/bench/desktop/startup"},
                                                    {"QIRO_LOG_LEVEL", "error"},
                                                    {"XDG_RUNTIME_DIR", runtime.string()}};
    std::vector<Launch> launches{
        {"bare", {QIRO_BARE_PAGE}, common},
        {"qiro_fresh", {QIRO_EXECUTABLE}, common},
        {"qiro_10000_tasks", {QIRO_EXECUTABLE}, common},
    };
    launches[1].env["QIRO_USER_DATA_DIR"] = fresh.string();
    launches[2].env["QIRO_USER_DATA_DIR"] = full.string();

    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::string> sizes;
    size_t turn = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < launches.size(); ++k) {
            const auto& launch = launches[(turn + k) % launches.size()];
            fs::remove_all(fresh);
            fs::remove_all(runtime);
            fs::create_directories(runtime);
            fs::permissions(runtime, fs::perms::owner_all);
            const double ms = launchToFirstMap(display, launch, sizes[launch.name]);
            if (ms < 0) {
                state.SkipWithError((launch.name + ": no window mapped").c_str());
                break;
            }
            times[launch.name].push_back(ms);
        }
        ++turn;
    }
    XCloseDisplay(display);
    std::string label;  // the first window of each, to tell which window was timed
    for (const auto& [name, size] : sizes) label += (label.empty() ? "" : " ") + name + "=" + size;
    state.SetLabel(label);
    const double bare = median(times["bare"]);
    for (const auto& [name, runs] : times) state.counters[name + "_ms"] = median(runs);
    if (bare > 0) {
        state.counters["fresh_over_bare"] = median(times["qiro_fresh"]) / bare;
        state.counters["10000_over_bare"] = median(times["qiro_10000_tasks"]) / bare;
    }
}
BENCHMARK(BM_StartToFirstWindowMapped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);

}  // namespace
}  // namespace qiro

BENCHMARK_MAIN();
