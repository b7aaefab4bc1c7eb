// Export paths of the image encoder on screenshot-like images, per format and level, beside the command-line tools
// a user would otherwise reach for: pngquant (palette), optipng (lossless), cwebp and cjpeg. Every measurement runs
// in a fresh process (this program started again in worker mode, or the tool), so that time, CPU time and peak
// memory belong to that one encode and no run inherits another's heap. A table of ratios follows the benchmark
// output.
#include "ScreenshotImage.h"
#include "imaging/ImageEncoder.h"
#include "imaging/ImagePixels.h"
#include "platform/linux/LinuxImageCodec.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qiro;

namespace {

// A worker sends this struct to its parent through a pipe as raw bytes. Both ends are the same
// executable, so the layouts agree, but a member that owns memory, such as a string, would arrive
// as a dangling pointer.
struct Sample {
    double wallMs = 0;
    double cpuMs = 0;
    double peakMiB = 0;
    uint64_t bytes = 0;
    bool ok = false;
};

// One benchmark's iterations boiled down: times are means, the peak is the largest seen, and the
// size is that of the last iteration.
struct Result {
    double wallMs = 0, cpuMs = 0, peakMiB = 0;
    uint64_t bytes = 0;
};

// Filled by runMeasured and read by printRatios through find. The keys are the benchmark names,
// such as "1920x1080/png/6", so a changed name must be changed in the lookups too.
std::map<std::string, Result>& results() {
    static std::map<std::string, Result> table;
    return table;
}

// An unset, non-numeric, zero or negative value gives 3; atoi turns text without a leading number
// into 0.
int repetitions() {
    const char* raw = std::getenv("QIRO_BENCH_REPS");
    const int n = raw ? std::atoi(raw) : 3;
    return n > 0 ? n : 3;
}

// Adds user and system time: 1 s and 250,000 µs in total make 1250 ms.
double cpuMsOf(const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Reads one field in kB: from "VmHWM:   5120 kB" it returns 5120, because atol skips the blanks
// and stops at the unit. The colon test keeps a longer field name with the same beginning from
// matching. A missing field gives 0.
long statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    }
    return 0;
}

// Worker mode: loads the raw premultiplied pixels, resets its peak resident size, encodes once and writes a
// Sample to standard output. The peak reported is what the encode added on top of the loaded image.
int runWorker(char** argv) {
    // The arguments are format, level, raw file, width, height and output file, in the order the
    // callers of measureWorker list them.
    const auto format = encodeFormatFromString(argv[0]);
    const int level = std::atoi(argv[1]);
    Image image;
    image.width = std::atoi(argv[3]);
    image.height = std::atoi(argv[4]);
    image.premultiplied = true;
    // The buffer is filled before the memory baseline is taken, so the input image counts as part
    // of the baseline and not of the encode.
    image.rgba.resize(image.byteCount());
    std::ifstream(argv[2], std::ios::binary)
        .read(reinterpret_cast<char*>(image.rgba.data()), static_cast<std::streamsize>(image.rgba.size()));
    const fs::path out = argv[5];
    // Leaving without a Sample closes the pipe, which the parent sees as a short read and so as a
    // failed run.
    if (!format) return 2;
    ImageEncoder encoder(std::make_shared<LinuxImageCodec>());
    EncodeOptions options;
    options.level = level;
    // On Linux, writing 5 here resets VmHWM to the current resident size. Without it a higher peak
    // from start-up or loading could be reported as the encode's. If the file cannot be opened,
    // the encode is still measured.
    if (int fd = open("/proc/self/clear_refs", O_WRONLY); fd >= 0) {
        (void)!write(fd, "5", 1);
        close(fd);
    }
    Sample s;
    // Taken after the reset, so that the later VmHWM minus this value is the growth during the
    // encode: 61440 kB over a base of 40960 kB is 20 MiB.
    const long base = statusKb("VmRSS");
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    // An exception must not end the worker, since the parent waits for a Sample. Zero bytes make
    // ok false below, and the run counts as failed.
    try {
        encoder.encode(image, *format, options, out);
        s.bytes = fs::file_size(out);
    } catch (...) {
        s.bytes = 0;
    }
    const auto t1 = std::chrono::steady_clock::now();
    getrusage(RUSAGE_SELF, &after);
    s.wallMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    s.cpuMs = cpuMsOf(after) - cpuMsOf(before);
    s.peakMiB = static_cast<double>(statusKb("VmHWM") - base) / 1024.0;
    s.ok = s.bytes > 0;
    // Standard output is the parent's pipe here, so other text printed to it in worker mode would
    // be read as part of the Sample.
    return write(1, &s, sizeof s) == static_cast<ssize_t>(sizeof s) ? 0 : 1;
}

// Starts this program in worker mode and reads its Sample.
Sample measureWorker(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // Descriptor 1 becomes the pipe's write end and survives the exec, so both original
        // descriptors can be closed.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<std::string> all = {"bench_imaging", "--worker"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // /proc/self/exe starts the running binary wherever it lies; the first argument is just a
        // label. With the six arguments from the caller, main sees argc 8, which is how it
        // recognises worker mode.
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    // The parent has to drop its own write end before reading. Otherwise a worker that died
    // without writing would leave the read waiting for ever, as the pipe would still have a
    // writer.
    close(fds[1]);
    Sample s;
    // The read blocks until the worker has finished its encode. A failed fork or a short read
    // falls back to a default Sample, whose ok is false.
    if (pid < 0 || read(fds[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s = {};
    close(fds[0]);
    // Reaps the child, so that a long benchmark run does not pile up zombies. The exit status is
    // not needed, as the Sample carries the outcome.
    if (pid > 0) waitpid(pid, nullptr, 0);
    return s;
}

// Runs a command with its output discarded; peak memory is the whole tool's (it decodes its input too).
Sample measureCommand(const std::vector<std::string>& argv, const fs::path& output) {
    std::error_code ignored;
    // An output left by an earlier iteration would otherwise let a tool that wrote nothing pass
    // the size test below.
    fs::remove(output, ignored);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The goals are single-threaded: keep OpenMP builds of the tools (pngquant) on one thread.
        setenv("OMP_NUM_THREADS", "1", 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        // execvp takes non-const pointers for historical reasons but does not change the strings.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this one child. getrusage with RUSAGE_CHILDREN would instead give
    // the peak of the largest child reaped so far.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {};
    Sample s;
    s.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    s.cpuMs = cpuMsOf(usage);
    // Linux reports ru_maxrss in kB, so one division gives MiB.
    s.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    s.bytes = fs::exists(output) ? fs::file_size(output) : 0;
    // A tool that is not installed ends with status 127 from the failed exec and is reported as
    // failed.
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && s.bytes > 0;
    return s;
}

std::string sizeName(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// The same picture in the form each consumer reads: raw premultiplied pixels for the worker, PNG
// for pngquant and optipng, PPM for cjpeg and PAM for cwebp.
struct Inputs {
    int width = 0, height = 0;
    fs::path dir;
    fs::path raw, png, ppm, pam;
};

void writeNetpbm(const fs::path& file, const Image& image, bool withAlpha) {
    std::ofstream out(file, std::ios::binary);
    if (withAlpha) {
        out << "P7\nWIDTH " << image.width << "\nHEIGHT " << image.height
            << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        // The PAM file carries unpremultiplied colour beside its alpha, so the pixels are
        // converted before they are written.
        const Image straight = toStraightRGBA(image);
        out.write(reinterpret_cast<const char*>(straight.rgba.data()), static_cast<std::streamsize>(straight.rgba.size()));
    } else {
        // The colour over black, which is what the JPEG path writes.
        const Image premultiplied = toPremultipliedRGBA(image);
        out << "P6\n" << image.width << " " << image.height << "\n255\n";
        std::vector<char> row(static_cast<size_t>(image.width) * 3);
        for (int y = 0; y < image.height; ++y) {
            const uint8_t* src = premultiplied.rgba.data() + static_cast<size_t>(y) * image.width * 4;
            // Packs four-byte pixels into three: pixel 10 is read from offset 40 and written at
            // offset 30.
            for (int x = 0; x < image.width; ++x) std::memcpy(&row[static_cast<size_t>(x) * 3], src + x * 4, 3);
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    }
}

// The image of one size and its files for the tools, made once.
const Inputs& inputsFor(int width, int height) {
    static std::map<std::pair<int, int>, std::unique_ptr<Inputs>> cache;
    // The files are made on first use, inside a benchmark iteration, but this costs no measured
    // time because iterations report their Sample's time. The returned reference stays valid while
    // the static map lives.
    auto& slot = cache[{width, height}];
    if (!slot) {
        slot = std::make_unique<Inputs>();
        const Image image = bench::makeScreenshot(width, height);
        slot->width = width;
        slot->height = height;
        // The process id keeps simultaneous runs apart. main builds the same name again to remove
        // the folder, so both places must change together.
        slot->dir = fs::temp_directory_path() / ("qiro-bench-imaging-" + std::to_string(getpid()) + "-" +
                                                 std::to_string(width) + "x" + std::to_string(height));
        fs::create_directories(slot->dir);
        slot->raw = slot->dir / "input.rgba";
        slot->png = slot->dir / "input.png";
        slot->ppm = slot->dir / "input.ppm";
        slot->pam = slot->dir / "input.pam";
        LinuxImageCodec codec;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before another process opens it.
        std::ofstream(slot->raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.rgba.data()), static_cast<std::streamsize>(image.rgba.size()));
        std::ofstream(slot->png, std::ios::binary) << codec.encodePng(image).value_or("");
        writeNetpbm(slot->ppm, image, false);
        writeNetpbm(slot->pam, image, true);
        // QIRO_BENCH_SAVE_DIR keeps a copy of each sample image for a look.
        if (const char* keep = std::getenv("QIRO_BENCH_SAVE_DIR")) {
            // The target folder has to exist already; copy_file does not create it and throws on
            // failure.
            fs::copy_file(slot->png, fs::path(keep) / ("screenshot-" + sizeName(width, height) + ".png"),
                          fs::copy_options::overwrite_existing);
        }
    }
    return *slot;
}

// Runs one measurement per iteration and records the mean under `key`.
void runMeasured(benchmark::State& state, const std::string& key, const std::function<Sample()>& measure) {
    Result sum;
    int runs = 0;
    bool failed = false;
    for (auto _ : state) {
        const Sample s = measure();
        // One failed iteration spoils the whole benchmark: nothing is stored under the key, and
        // the ratio table then leaves out the comparisons that need it.
        if (!s.ok) failed = true;
        // Google Benchmark expects seconds here. It uses this value because registerAll asks for
        // manual time, so forking and, for a worker, loading the image stay out of the figure.
        state.SetIterationTime(s.wallMs / 1000.0);
        sum.wallMs += s.wallMs;
        sum.cpuMs += s.cpuMs;
        // The peak is a maximum and the size below is the last one seen; just the two times are
        // averaged. Wall times of 10, 12 and 14 ms give 12 ms.
        sum.peakMiB = std::max(sum.peakMiB, s.peakMiB);
        sum.bytes = s.bytes;
        ++runs;
    }
    if (failed || runs == 0) {
        state.SkipWithError("the encode or the tool failed");
        return;
    }
    Result mean{sum.wallMs / runs, sum.cpuMs / runs, sum.peakMiB, sum.bytes};
    results()[key] = mean;
    state.counters["cpu_ms"] = mean.cpuMs;
    state.counters["peak_MiB"] = mean.peakMiB;
    state.counters["out_bytes"] = static_cast<double>(mean.bytes);
}

// Turns the encoder's fraction into cjpeg's whole-number scale, with 1 as the floor. Rounding
// matters: 0.29 * 100 comes out slightly under 29 in floating point, and a plain cast would give
// 28.
int jpegQuality(int level) { return std::max(1, static_cast<int>(std::lround(ImageEncoder::quality(level) * 100.0))); }

std::string webpQualityText(int level) {
    char buffer[32];
    // %g drops trailing zeros, so 80.0 becomes "80" while 82.5 stays "82.5".
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(ImageEncoder::webpQuality(level)));
    return buffer;
}

// Registration, the ratio table and the clean-up in main all walk this list, so a new size needs
// adding here alone.
const std::vector<std::pair<int, int>> kSizes = {{1920, 1080}, {3840, 2160}, {5120, 2880}};
// Indexed by the numeric value of EncodeFormat, so the order must follow that enumeration.
const char* kExtensions[] = {"png", "jpg", "webp"};

// Per size this registers 13 PNG entries (11 levels, pngquant, optipng), 22 JPEG and 22 WebP
// entries: 57 for one size and 171 for three.
void registerAll() {
    const int reps = repetitions();
    for (auto [w, h] : kSizes) {
        const std::string size = sizeName(w, h);
        const auto add = [&](const std::string& key, std::function<Sample()> measure) {
            // The lambda runs long after add has returned, so it holds copies of the key and the
            // measuring function.
            benchmark::RegisterBenchmark(key.c_str(), [key, measure](benchmark::State& state) {
                runMeasured(state, key, measure);
            })->UseManualTime()->Iterations(reps)->Unit(benchmark::kMillisecond);
        };
        for (auto format : {EncodeFormat::png, EncodeFormat::jpeg, EncodeFormat::webp}) {
            for (int level = 0; level <= 10; ++level) {
                const std::string key = size + "/" + std::string(toString(format)) + "/" + std::to_string(level);
                // Captured by value, because the loop variables are gone when the benchmark runs.
                // Calling inputsFor in here also means that a size excluded by a filter never has
                // its image made.
                add(key, [w, h, format, level] {
                    const Inputs& in = inputsFor(w, h);
                    const fs::path out = in.dir / ("out." + std::string(kExtensions[static_cast<int>(format)]));
                    return measureWorker({std::string(toString(format)), std::to_string(level), in.raw.string(),
                                          std::to_string(in.width), std::to_string(in.height), out.string()});
                });
            }
            if (format == EncodeFormat::png) {
                // Registered once per size, outside the level loop, since its settings do not
                // depend on our level; printRatios compares this one result with levels 6 and 10.
                add(size + "/pngquant", [w, h] {
                    const Inputs& in = inputsFor(w, h);
                    const fs::path out = in.dir / "pngquant.png";
                    return measureCommand({"pngquant", "--speed", "4", "--force", "--output", out.string(), "256",
                                           in.png.string()},
                                          out);
                });
                add(size + "/optipng", [w, h] {
                    const Inputs& in = inputsFor(w, h);
                    const fs::path out = in.dir / "optipng.png";
                    return measureCommand({"optipng", "-o1", "-quiet", "-clobber", "-out", out.string(), in.png.string()},
                                          out);
                });
            } else if (format == EncodeFormat::jpeg) {
                // Every level has its own cjpeg run at the quality our encoder uses for that
                // level, so that the pairs in the ratio table compare like with like.
                for (int level = 0; level <= 10; ++level) {
                    add(size + "/cjpeg/" + std::to_string(level), [w, h, level] {
                        const Inputs& in = inputsFor(w, h);
                        const fs::path out = in.dir / "cjpeg.jpg";
                        return measureCommand({"cjpeg", "-baseline", "-quality", std::to_string(jpegQuality(level)), "-outfile",
                                               out.string(), in.ppm.string()},
                                              out);
                    });
                }
            } else {
                for (int level = 0; level <= 10; ++level) {
                    // The text form is passed here because the WebP quality may have a fraction,
                    // which the whole-number JPEG form would lose.
                    add(size + "/cwebp/" + std::to_string(level), [w, h, level] {
                        const Inputs& in = inputsFor(w, h);
                        const fs::path out = in.dir / "cwebp.webp";
                        return measureCommand({"cwebp", "-quiet", "-q", webpQualityText(level), "-m", "4",
                                               in.pam.string(), "-o", out.string()},
                                              out);
                    });
                }
            }
        }
    }
}

// Returns null for a benchmark that was filtered out or failed, so callers must test the pointer
// before using it.
const Result* find(const std::string& key) {
    auto it = results().find(key);
    return it == results().end() ? nullptr : &it->second;
}

void printRatios() {
    std::printf("\nRatios (time = wall time of one encode; goals: palette >= 3x faster than pngquant at <= 1.15x its size,"
                " JPEG and WebP <= 1.1x the time of cjpeg and cwebp)\n");
    for (auto [w, h] : kSizes) {
        const std::string size = sizeName(w, h);
        std::printf("\n== %s ==\n", size.c_str());
        const Result* quant = find(size + "/pngquant");
        for (int level : {6, 10}) {
            const Result* ours = find(size + "/png/" + std::to_string(level));
            if (quant && ours) {
                // Speed is the tool's time over ours, so higher is better: 300 ms against 100 ms
                // is 3.00x and meets the goal. Size is ours over theirs, so lower is better: 110
                // kB against 100 kB is 1.100x.
                const double speed = quant->wallMs / ours->wallMs, sizeRatio = double(ours->bytes) / double(quant->bytes);
                std::printf("palette level %-2d vs pngquant --speed 4 256: %.2fx faster (%s), size %.3fx (%s)\n", level,
                            speed, speed >= 3 ? "met" : "MISSED", sizeRatio, sizeRatio <= 1.15 ? "met" : "MISSED");
            }
        }
        if (const Result* opti = find(size + "/optipng")) {
            for (int level = 1; level <= 5; ++level) {
                if (const Result* ours = find(size + "/png/" + std::to_string(level))) {
                    // Here, unlike in the palette lines, time is ours over the tool's, so a value
                    // below 1 means our encoder was faster. The five levels share the one optipng
                    // result.
                    std::printf("lossless level %d vs optipng -o1: time %.2fx, size %.3fx\n", level,
                                ours->wallMs / opti->wallMs, double(ours->bytes) / double(opti->bytes));
                }
            }
        }
        for (const char* tool : {"cjpeg", "cwebp"}) {
            const std::string format = std::strcmp(tool, "cjpeg") == 0 ? "jpeg" : "webp";
            for (int level = 0; level <= 10; ++level) {
                const Result* ours = find(size + "/" + format + "/" + std::to_string(level));
                const Result* theirs = find(size + "/" + tool + "/" + std::to_string(level));
                if (!ours || !theirs) continue;
                // Ours over theirs: 105 ms against 100 ms gives 1.05x, within the limit of 1.1.
                const double time = ours->wallMs / theirs->wallMs;
                const std::string quality = format == "jpeg" ? std::to_string(jpegQuality(level)) : webpQualityText(level);
                std::printf("%-4s level %-2d (quality %3s) vs %s: time %.2fx (%s), cpu %.2fx, size %.3fx\n",
                            format.c_str(), level, quality.c_str(), tool, time, time <= 1.1 ? "met" : "MISSED",
                            ours->cpuMs / theirs->cpuMs, double(ours->bytes) / double(theirs->bytes));
            }
        }
    }
}

// Corpus mode (--corpus <folder>): every PNG of the folder (see make_corpus.sh) through palette levels 6 and 9
// beside `pngquant --speed 4 256`, and lossless levels 1-5 beside `optipng -o1` and `-o2`. Runs are interleaved
// (each round runs every command once, in turn) and the median of the rounds is reported. Ours: the encode alone,
// timed inside a fresh worker process; the tools: the whole process, start-up and PNG decoding included. PSNR is
// over R, G and B against the original (the corpus is opaque).
double psnr(const Image& original, const fs::path& file) {
    LinuxImageCodec codec;
    const auto decoded = codec.decodeFile(file);
    // A missing or undecodable file, or one of another size, scores 0, which the table shows as
    // the worst result instead of stopping the run.
    if (!decoded || decoded->width != original.width || decoded->height != original.height) return 0;
    // Both sides are brought to straight alpha first, as differing representations would show up
    // as error.
    const Image a = toStraightRGBA(original), b = toStraightRGBA(*decoded);
    double sum = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(a.rgba[i + c]) - double(b.rgba[i + c]);
            sum += d * d;
        }
    }
    // Three colour samples per four bytes: a buffer of 400 bytes holds 100 pixels and so 300
    // samples.
    const double mse = sum / (double(a.rgba.size()) / 4 * 3);
    // Identical pictures would divide by zero, so they are given 99. A mean squared error of 1
    // gives 10 * log10(65025), about 48.13 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Gathers the rounds of one command on one image.
struct Measured {
    std::vector<double> wallMs;
    uint64_t bytes = 0;
    bool ok = true;
    double median() const {
        auto sorted = wallMs;
        std::sort(sorted.begin(), sorted.end());
        // With an even number of rounds this takes the upper of the two middle values: the third
        // smallest of four.
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
};

int runCorpus(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // The comparison is case-sensitive, so a file ending in ".PNG" is left out.
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting keeps the table rows in the same order
    // between runs.
    std::sort(files.begin(), files.end());
    const int rounds = std::max(repetitions(), 1);
    const fs::path dir = fs::temp_directory_path() / ("qiro-bench-corpus-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("%d interleaved rounds, medians. ours: encode time in a fresh process; tools: whole process.\n\n", rounds);
    std::printf("| image | L6 ms | L6 bytes | L6 PSNR | L9 ms | L9 bytes | L9 PSNR | pngquant ms | pngquant bytes | "
                "pngquant PSNR | speed-up L6 / L9 | bytes L6 / L9 vs pngquant |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    // Both tables are filled in the same pass over the images, so the lossless rows are collected
    // here and printed after the palette table is complete.
    std::string lossless = "| image | L1 | L2 | L3 | L4 | L5 | optipng -o1 | optipng -o2 |\n|---|---|---|---|---|---|---|---|\n";
    LinuxImageCodec codec;
    for (const auto& file : files) {
        const auto decoded = codec.decodeFile(file);
        if (!decoded) continue;
        // The worker declares its pixels premultiplied, so the raw file must be written in that
        // form.
        const Image image = toPremultipliedRGBA(*decoded);
        const fs::path raw = dir / "input.rgba";
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.rgba.data()), static_cast<std::streamsize>(image.rgba.size()));
        std::map<std::string, Measured> m;
        std::vector<std::pair<std::string, std::function<Sample()>>> commands;
        for (int level : {6, 9, 1, 2, 3, 4, 5}) {
            const std::string key = "L" + std::to_string(level);
            // level and key end with this loop step and are copied. The rest is captured by
            // reference, which holds because commands is used up within the same pass of the file
            // loop.
            commands.push_back({key, [&, level, key] {
                                    return measureWorker({"png", std::to_string(level), raw.string(),
                                                          std::to_string(image.width), std::to_string(image.height),
                                                          (dir / (key + ".png")).string()});
                                }});
            if (level == 6) {
                commands.push_back({"pngquant", [&] {
                                        return measureCommand({"pngquant", "--speed", "4", "--force", "--output",
                                                               (dir / "pngquant.png").string(), "256", file.string()},
                                                              dir / "pngquant.png");
                                    }});
            }
        }
        for (const char* o : {"-o1", "-o2"}) {
            const std::string key = std::string("optipng ") + o;
            commands.push_back({key, [&, o, key] {
                                    // Each command has its own output name, here "optipng-o1.png"
                                    // or "optipng-o2.png", so later commands do not overwrite
                                    // files still needed.
                                    const fs::path out = dir / (std::string("optipng") + o + ".png");
                                    return measureCommand({"optipng", o, "-quiet", "-clobber", "-out", out.string(),
                                                           file.string()},
                                                          out);
                                }});
        }
        for (int round = 0; round < rounds; ++round) {
            for (const auto& [key, run] : commands) {
                const Sample s = run();
                auto& entry = m[key];
                entry.wallMs.push_back(s.wallMs);
                entry.bytes = s.bytes;
                // Once false, ok stays false, so a single failed round marks the image's row even
                // if later rounds succeed.
                entry.ok = entry.ok && s.ok;
            }
        }
        const std::string name = file.stem().string();
        // Quality is computed from the files the last round left behind, outside the timed runs.
        const double p6 = psnr(image, dir / "L6.png"), p9 = psnr(image, dir / "L9.png"),
                     pq = psnr(image, dir / "pngquant.png");
        const auto& q = m["pngquant"];
        // The speed-up divides pngquant's median by ours, 200 ms over 50 ms giving 4.00x, while
        // the size columns divide our bytes by pngquant's.
        std::printf("| %s | %.0f | %llu | %.2f | %.0f | %llu | %.2f | %.0f | %llu | %.2f | %.2fx / %.2fx | %.3f / %.3f |%s\n",
                    name.c_str(), m["L6"].median(), (unsigned long long)m["L6"].bytes, p6, m["L9"].median(),
                    (unsigned long long)m["L9"].bytes, p9, q.median(), (unsigned long long)q.bytes, pq,
                    q.median() / m["L6"].median(), q.median() / m["L9"].median(), double(m["L6"].bytes) / double(q.bytes),
                    double(m["L9"].bytes) / double(q.bytes),
                    m["L6"].ok && m["L9"].ok && q.ok ? "" : " (a run failed)");
        // Shows each row as its image finishes, even when the output goes to a file or pipe, where
        // stdio would hold it back.
        std::fflush(stdout);
        char cell[96];
        lossless += "| " + name + " |";
        // These names must match the keys given to commands above; looking up an unknown one would
        // insert an empty entry and print zeros.
        for (const char* key : {"L1", "L2", "L3", "L4", "L5", "optipng -o1", "optipng -o2"}) {
            std::snprintf(cell, sizeof cell, " %.0f ms, %llu |", m[key].median(), (unsigned long long)m[key].bytes);
            lossless += cell;
        }
        lossless += "\n";
    }
    std::printf("\n%s", lossless.c_str());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before the benchmark library sees the arguments, since it would reject the worker's.
    // The count of 8 is the program name, the flag and the six values that runWorker reads from
    // argv + 2.
    if (argc == 8 && std::strcmp(argv[1], "--worker") == 0) return runWorker(argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "--corpus") == 0) return runCorpus(argv[2]);
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // Has to follow the run, which fills the result table.
    printRatios();
    benchmark::Shutdown();
    for (auto [w, h] : kSizes) {
        std::error_code ignored;
        // A size that did not run has no folder, and removing a missing path is not an error.
        fs::remove_all(fs::temp_directory_path() / ("qiro-bench-imaging-" + std::to_string(getpid()) + "-" +
                                                    std::to_string(w) + "x" + std::to_string(h)),
                       ignored);
    }
    return 0;
}
