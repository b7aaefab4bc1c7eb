// Text recognition of a 1920x1080 screen of rendered text: the service's "memory" operation over the Tesseract
// recognizer (first call cold, then warm) beside the `tesseract` command on the same image written as PNG, with the
// same page segmentation. Prints each median time and word accuracy as a Markdown table. The command inherits this
// process's environment, so run the program with OMP_THREAD_LIMIT unset and with OMP_THREAD_LIMIT=1.
// Then the same service while a busy loop runs on every processor this process may use: a 598x124 text (cold and
// warm), and how long after its deadline a recognition that cannot finish in time is answered (the service's 120 s
// deadline on a clock running 120 times fast, so it passes 1 s after the job starts).
#include "TextRendering.h"
#include "ocr/OCRService.h"
#include "platform/linux/IcuLocaleNames.h"
#include "platform/linux/LinuxImageCodec.h"
#include "platform/linux/TesseractRecognizer.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace qiro;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 3;
const fs::path kTessdata = "/usr/share/tesseract-ocr/5/tessdata";

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Lines of ordinary words, the same on every run.
std::vector<std::string> makeLines(int count) {
    static const char* words[] = {"window",  "capture", "history",  "export", "folder",     "settings",
                                  "preview", "toolbar", "display",  "image",  "select",     "area",
                                  "copy",    "text",    "language", "result", "editor",     "shortcut",
                                  "update",  "record",  "quality",  "format", "background", "gradient",
                                  "number",  "market",  "river",    "garden", "morning"};
    constexpr size_t n = sizeof words / sizeof *words;
    std::vector<std::string> lines;
    uint32_t state = 12345;
    for (int i = 0; i < count; ++i) {
        std::string line;
        while (line.size() < 110) {
            state = state * 1103515245u + 12345u;
            if (!line.empty()) line += ' ';
            line += words[(state >> 16) % n];
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Reference words found in order (longest common subsequence) over the reference's word count.
double wordAccuracy(const std::vector<std::string>& reference, const std::string& text) {
    const auto got = wordsOf(text);
    std::vector<int> prev(got.size() + 1, 0), row(got.size() + 1, 0);
    for (const auto& r : reference) {
        for (size_t j = 1; j <= got.size(); ++j) {
            row[j] = r == got[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
        }
        std::swap(prev, row);
    }
    return reference.empty() ? 0 : double(prev[got.size()]) / double(reference.size());
}

std::string recognizeMemory(OCRService& service, const Image& image) {
    std::promise<std::string> text;
    auto done = text.get_future();
    service.recognizeMemoryImage(image, "en-US", [&text](std::optional<Json> result, std::exception_ptr error) {
        if (error || !result) {
            text.set_value("<failed: " + OCRService::errorOf(error).description + ">");
        } else {
            text.set_value((*result)["text"].get<std::string>());
        }
    });
    return done.get();
}

// `tesseract <file> - -l eng --psm 3` (the recognizer's automatic page segmentation); its standard output.
std::string runCommand(const fs::path& file) {
    int out[2];
    if (pipe(out) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string path = file.string();
    const char* argv[] = {"tesseract", path.c_str(), "-", "-l", "eng", "--psm", "3", nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "tesseract", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; rc == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(out[0]);
    if (rc == 0) waitpid(pid, nullptr, 0);
    return text;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A busy loop on every processor this process may use, for its lifetime.
class BusyLoad {
public:
    BusyLoad() {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                volatile uint64_t spins = 0;
                while (!stop_.load(std::memory_order_relaxed)) spins = spins + 1;
            });
        }
    }
    ~BusyLoad() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    size_t size() const { return threads_.size(); }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

std::shared_ptr<OCRService> makeService(std::shared_ptr<ImageCodec> codec, OCRService::Clock clock) {
    return std::make_shared<OCRService>(
        std::make_shared<TesseractRecognizer>(kTessdata), std::move(codec), std::make_shared<IcuLocaleNames>(),
        [] { return std::string("en"); }, std::move(clock));
}

}  // namespace

int main(int argc, char** argv) {
    // "--under-load": only the part under a busy loop (the `tesseract` command can take many minutes then).
    const bool underLoadOnly = argc > 1 && std::string(argv[1]) == "--under-load";
    const auto lines = makeLines(28);
    std::vector<std::string> reference;
    for (const auto& l : lines)
        for (auto& w : wordsOf(l)) reference.push_back(w);
    const auto rendered = test::renderLines(lines, 20, 1920, 1080, {0, 0, 0, 255}, {255, 255, 255, 255}, 24);
    test::TempDir dir;
    const fs::path file = dir / "screen.png";
    auto codec = std::make_shared<LinuxImageCodec>();
    std::ofstream(file, std::ios::binary) << *codec->encodePng(rendered.image);

    double t0 = 0;
    bool slower = false;
    if (!underLoadOnly) {
        OCRService service(
            std::make_shared<TesseractRecognizer>(kTessdata), codec, std::make_shared<IcuLocaleNames>(),
            [] { return std::string("en"); }, OCRService::steadyClock());
        t0 = nowMs();
        const std::string coldText = recognizeMemory(service, rendered.image);
        const double cold = nowMs() - t0;
        std::vector<double> warm, command;
        std::string warmText, commandText;
        for (int i = 0; i < kRuns; ++i) {
            t0 = nowMs();
            warmText = recognizeMemory(service, rendered.image);
            warm.push_back(nowMs() - t0);
            t0 = nowMs();
            commandText = runCommand(file);
            command.push_back(nowMs() - t0);
        }

        const char* limit = std::getenv("OMP_THREAD_LIMIT");
        std::printf("1920x1080, %zu words, OMP_THREAD_LIMIT=%s, median of %d\n\n", reference.size(),
                    limit ? limit : "(unset)", kRuns);
        std::printf("| run | time | word accuracy |\n|---|---|---|\n");
        std::printf("| library, cold first call | %.0f ms | %.3f |\n", cold, wordAccuracy(reference, coldText));
        std::printf("| library, warm | %.0f ms | %.3f |\n", median(warm), wordAccuracy(reference, warmText));
        std::printf("| `tesseract` command | %.0f ms | %.3f |\n", median(command),
                    wordAccuracy(reference, commandText));
        slower = median(warm) > median(command);
        std::printf("\nlibrary call %s the command\n", slower ? "SLOWER than" : "not slower than");
    }

    // Under a busy loop on every processor.
    const std::vector<std::string> small{"Recognition under load keeps", "to one thread of its own"};
    const auto smallText = test::renderLines(small, 20, 598, 124, {0, 0, 0, 255}, {255, 255, 255, 255}, 20);
    std::vector<std::string> smallWords;
    for (const auto& l : small)
        for (auto& w : wordsOf(l)) smallWords.push_back(w);
    double loadedCold = 0, overrun = 0;
    std::vector<double> loadedWarm;
    std::string loadedText, lateAnswer;
    size_t spinners = 0;
    {
        BusyLoad load;
        spinners = load.size();
        auto loaded = makeService(codec, OCRService::steadyClock());
        t0 = nowMs();
        loadedText = recognizeMemory(*loaded, smallText.image);
        loadedCold = nowMs() - t0;
        for (int i = 0; i < kRuns; ++i) {
            t0 = nowMs();
            loadedText = recognizeMemory(*loaded, smallText.image);
            loadedWarm.push_back(nowMs() - t0);
        }
        // The deadline passes 1 s after the job starts; the screen takes longer than that under this load.
        auto fast = makeService(codec, [] { return OCRService::steadyClock()() * OCRService::jobDeadlineSeconds; });
        t0 = nowMs();
        lateAnswer = recognizeMemory(*fast, rendered.image);
        overrun = nowMs() - t0 - 1000;
    }
    std::printf("\nunder a busy loop on %zu processors, 598x124, %zu words, median of %d\n\n", spinners,
                smallWords.size(), kRuns);
    std::printf("| run | time | word accuracy |\n|---|---|---|\n");
    std::printf("| library, cold first call | %.0f ms | |\n", loadedCold);
    std::printf("| library, warm | %.0f ms | %.3f |\n", median(loadedWarm), wordAccuracy(smallWords, loadedText));
    std::printf("| 1920x1080 past its deadline: answered after the deadline | %.0f ms (%s) | |\n", overrun,
                lateAnswer.substr(0, 60).c_str());
    return slower ? 1 : 0;
}
