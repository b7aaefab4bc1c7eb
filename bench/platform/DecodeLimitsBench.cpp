// Peak memory and time of decoding and of thumbnailing files that claim far more than they hold (decode bombs),
// beside a normal 4K screenshot as PNG and JPEG. Each measurement runs in a forked child whose peak resident size
// is reset first, so it counts what that one call committed. Prints a Markdown table.
#include "ScreenshotImage.h"
#include "platform/ImageBombs.h"
#include "platform/linux/LinuxImageCodec.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qiro;

namespace {

// Returns the number on the line that starts with `key` and a colon, or -1 when no line does. The
// colon check stops a key from matching a longer name that begins the same way. `std::stol` skips
// the blanks and stops at the unit, so "VmHWM:   5120 kB" gives 5120.
long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':') {
            return std::stol(line.substr(length + 1));
        }
    }
    return -1;
}

// Crosses the pipe from child to parent as raw bytes, so it must stay trivially copyable: no
// strings, vectors or pointers.
struct Sample {
    bool ok = false;
    int width = 0, height = 0;
    double ms = 0, peakMiB = 0;
};

Sample measure(const fs::path& file, bool thumbnail) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Writing 5 sets VmHWM back to the current resident size. If the file cannot be opened,
        // the measurement goes on without the reset.
        if (const int fd = open("/proc/self/clear_refs", O_WRONLY); fd >= 0) {
            (void)!write(fd, "5", 1);
            close(fd);
        }
        LinuxImageCodec codec;
        // Read after the reset and once the codec exists, so pages inherited from the parent, such
        // as the 4K screenshot, are subtracted below. A peak that rises from 40960 to 92160 KiB
        // gives 50.0 MiB.
        const long base = statusKiB("VmHWM");
        const auto t0 = std::chrono::steady_clock::now();
        const auto image = thumbnail ? codec.thumbnail(file, 256) : codec.decodeFile(file);
        const auto t1 = std::chrono::steady_clock::now();
        Sample s;
        s.ok = image.has_value();
        s.width = image ? image->width : 0;
        s.height = image ? image->height : 0;
        s.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        s.peakMiB = static_cast<double>(statusKiB("VmHWM") - base) / 1024.0;
        (void)!write(fds[1], &s, sizeof s);
        // `_exit` skips the flush of stdio buffers copied by the fork; with `exit`, table rows
        // still buffered in the parent could be printed again by each child.
        _exit(0);
    }
    // The parent must drop its own write end first, or the read below would block forever if the
    // child died without writing.
    close(fds[1]);
    Sample s;
    // A failed fork or short read yields the default Sample, which `outcome` prints as "refused"
    // with zero time and peak.
    if (pid < 0 || read(fds[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s = {};
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return s;
}

std::string outcome(const Sample& s) {
    if (!s.ok) return "refused";
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("qiro-decode-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    LinuxImageCodec codec;
    const Image screenshot = bench::makeScreenshot(3840, 2160);
    struct File {
        std::string name, what, data;
    };
    std::vector<File> files = {
        {"screenshot.png", "4K screenshot, PNG", *codec.encodePng(screenshot)},
        {"anim.webp", "animated WebP, 15811x15811 canvas, one 1x1 frame", test::animatedWebpCanvasBomb(15811, 15811)},
        {"screen.gif", "GIF, 15000x15000 logical screen, one 1x1 frame", test::gifScreenBomb(15000, 15000)},
        {"big-screen.gif", "GIF, 4000x4000 logical screen, one 1x1 frame", test::gifScreenBomb(4000, 4000)},
        {"scal.png", "PNG, 1x1 with an sCAL chunk claiming 1 GiB", test::pngScaleChunkBomb()},
        {"rows.png", "PNG, 8000x8000 with data for 2 rows", test::pngWithFewRows(8000, 8000, 2)},
        {"cut.jpg", "baseline JPEG claiming 8000x8000, data cut", test::jpegClaimingMore(test::greyJpeg(16, 16, false), 8000, 8000)},
        {"scans.jpg", "progressive JPEG 1024x1024, AC scan repeated 20000 times",
         test::withScanRepeated(test::greyJpeg(1024, 1024, true, true), 1, 20000)},
    };
    files.insert(files.begin() + 1, {"screenshot.jpg", "4K screenshot, JPEG q90", codec.encodeJpeg(screenshot, 0.9)});
    std::printf("| file | bytes | decode: result, time, peak | thumbnail 256: result, time, peak |\n|---|---|---|---|\n");
    for (const File& f : files) {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the children open it.
        std::ofstream(dir / f.name, std::ios::binary) << f.data;
        const Sample decode = measure(dir / f.name, false), thumb = measure(dir / f.name, true);
        std::printf("| %s | %zu | %s, %.1f ms, %.1f MiB | %s, %.1f ms, %.1f MiB |\n", f.what.c_str(), f.data.size(),
                    outcome(decode).c_str(), decode.ms, decode.peakMiB, outcome(thumb).c_str(), thumb.ms, thumb.peakMiB);
    }
    fs::remove_all(dir);
    return 0;
}
