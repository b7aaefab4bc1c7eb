// qiro-screencapture: a stand-in for the system screenshot tool that speaks its command lines, drawing from the
// display-set file named by QIRO_DISPLAY_SET instead of a screen.
//
//   -W [-x] <file>                 pick a window (the set's "window"; "cancel" or none: exit 1)
//   -D <n> [-x] [-C] <file>        capture display n (1-based, in display order)
//   -x -D <n> [-C] <file>          silent capture of display n (display freezes)
//   -R<x>,<y>,1,1 <file>           a one-point region, which makes the capture sound
//
// The PNG is written at frame x scale pixels with a resolution of 72 x scale dpi, first under a temporary name in
// the file's folder (which must exist), then renamed. Exit 0 only with the file in place; a missing folder, a
// display out of range or a failed run exit 1; bad arguments exit 2; neither leaves a file. Every run appends one
// JSON line to the set's "log" (else standard error): its arguments, kind, display, whether it would sound and
// its scripted result.
#include "platform/displayset/DisplaySet.h"

#include <png.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace qiro;

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The temporary being written, removed if a signal ends the run before the rename.
char gTemporary[4096];

void onStopSignal(int sig) {
    if (gTemporary[0]) ::unlink(gTemporary);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

struct Request {
    std::string kind;  // "window", "screen", "freeze", "sound"
    bool mute = false;
    bool cursor = false;
    int display = 0;  // 1-based, screen and freeze
    Point region;
    std::string file;
};

bool parseDisplayNumber(const std::string& s, int& out) {
    if (s.empty() || s.size() > 4 || s[0] == '0' || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::stoi(s);
    return true;
}

bool parseInteger(const std::string& s, double& out) {
    size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (s.size() == start || s.size() > 11 || s.find_first_not_of("0123456789", start) != std::string::npos)
        return false;
    out = std::stod(s);
    return true;
}

bool isFileArgument(const std::string& s) { return !s.empty() && s[0] != '-'; }

std::optional<Request> parse(const std::vector<std::string>& a) {
    Request r;
    const size_t n = a.size();
    if (n == 0 || !isFileArgument(a.back())) return std::nullopt;
    r.file = a.back();
    if (a[0] == "-W") {
        r.kind = "window";
        if (n == 2) return r;
        if (n == 3 && a[1] == "-x") return r.mute = true, r;
        return std::nullopt;
    }
    if (a[0] == "-D") {
        r.kind = "screen";
        if (n < 3 || n > 5 || !parseDisplayNumber(a[1], r.display)) return std::nullopt;
        size_t i = 2;
        if (i < n - 1 && a[i] == "-x") r.mute = true, ++i;
        if (i < n - 1 && a[i] == "-C") r.cursor = true, ++i;
        return i == n - 1 ? std::optional(r) : std::nullopt;
    }
    if (a[0] == "-x") {
        r.kind = "freeze";
        r.mute = true;
        if ((n != 4 && n != 5) || a[1] != "-D" || !parseDisplayNumber(a[2], r.display)) return std::nullopt;
        if (n == 5 && a[3] != "-C") return std::nullopt;
        r.cursor = n == 5;
        return r;
    }
    if (a[0].rfind("-R", 0) == 0 && n == 2) {
        r.kind = "sound";
        const std::string spec = a[0].substr(2);
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t comma; (comma = spec.find(',', start)) != std::string::npos; start = comma + 1)
            parts.push_back(spec.substr(start, comma - start));
        parts.push_back(spec.substr(start));
        if (parts.size() != 4 || parts[2] != "1" || parts[3] != "1") return std::nullopt;
        if (!parseInteger(parts[0], r.region.x) || !parseInteger(parts[1], r.region.y)) return std::nullopt;
        return r;
    }
    return std::nullopt;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

void logRun(const std::string& logFile, const std::vector<std::string>& args, const std::string& kind,
            std::optional<uint32_t> display, bool sound, const std::string& result) {
    Json line = Json::object();
    line["argv"] = args;
    line["kind"] = kind.empty() ? Json() : Json(kind);
    line["display"] = display ? Json(*display) : Json();
    line["sound"] = sound;
    line["result"] = result;
    line["pid"] = static_cast<int>(::getpid());
    std::string text;
    try {
        text = line.dump() + "\n";
    } catch (const std::exception&) {  // arguments that are not UTF-8
        text = "{\"argv\":null,\"kind\":" + jsonString(kind) + ",\"result\":" + jsonString(result) + "}\n";
    }
    int fd = logFile.empty() ? STDERR_FILENO : ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) fd = STDERR_FILENO;
    // One write per line, so lines of runs at once never interleave.
    [[maybe_unused]] auto w = ::write(fd, text.data(), text.size());
    if (fd != STDERR_FILENO) ::close(fd);
}

void pngWrite(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}
void pngFlush(png_structp) {}

std::optional<std::string> encodePicture(const DisplaySetPicture& p, int width, int height) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::nullopt;
    }
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    for (int x = 0; x < width; ++x) std::memcpy(&row[static_cast<size_t>(x) * 4], p.rgba, 4);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::nullopt;
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (p.writesDpi) {
        const double dpi = p.dpi ? *p.dpi : 72.0 * p.scale;
        const auto ppm = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
        png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::optional<std::string> readFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string data;
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok ? std::optional(data) : std::nullopt;
}

void sleepMillis(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Writes under a temporary name beside the file, waits the run's delay, then renames into place.
bool writeThenRename(const std::string& file, const std::string& data, int delayMs) {
    const std::filesystem::path target(file);
    const std::string temporary =
        (target.parent_path() / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()))).string();
    if (temporary.size() >= sizeof gTemporary) return false;
    std::memcpy(gTemporary, temporary.c_str(), temporary.size() + 1);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        gTemporary[0] = 0;
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    const bool ok = ::close(fd) == 0 && done == data.size();
    if (ok) sleepMillis(delayMs);
    if (!ok || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        gTemporary[0] = 0;
        return false;
    }
    gTemporary[0] = 0;
    return true;
}

const char* resultWord(DisplaySetResult r) {
    switch (r) {
    case DisplaySetResult::ok: return "ok";
    case DisplaySetResult::fail: return "fail";
    case DisplaySetResult::exitWithoutFile: return "exit0_no_file";
    case DisplaySetResult::garbage: return "garbage";
    case DisplaySetResult::hang: return "hang";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGTERM, onStopSignal);
    ::signal(SIGINT, onStopSignal);
    ::signal(SIGHUP, onStopSignal);
    const std::vector<std::string> args(argv + 1, argv + argc);

    DisplaySet set;
    const char* setFile = std::getenv("QIRO_DISPLAY_SET");
    std::string loadError;
    if (!setFile || !*setFile) {
        loadError = "QIRO_DISPLAY_SET is not set";
    } else {
        try {
            set = loadDisplaySet(setFile);
        } catch (const std::exception& e) {
            loadError = e.what();
        }
    }

    const auto request = parse(args);
    if (!request) {
        logRun(set.log, args, "", std::nullopt, false, "usage");
        std::fprintf(stderr, "usage: qiro-screencapture -W [-x] file | -D n [-x] [-C] file | -x -D n [-C] file | "
                             "-Rx,y,1,1 file\n");
        return kUsage;
    }
    const bool sounds = !request->mute;
    if (!loadError.empty()) {
        logRun(set.log, args, request->kind, std::nullopt, sounds, "no_display_set");
        std::fprintf(stderr, "qiro-screencapture: %s\n", loadError.c_str());
        return kFailed;
    }

    const DisplaySetPicture* picture = nullptr;
    DisplaySetRun run;
    std::optional<uint32_t> displayId;
    bool cancelled = false;
    DisplaySetPicture regionPicture;
    if (request->kind == "window") {
        if (!set.window || set.window->cancel) {
            cancelled = true;
            if (set.window) run = set.window->run;
        } else {
            picture = &set.window->picture;
            run = set.window->run;
        }
    } else if (request->kind == "sound") {
        const DisplaySetDisplay* under = nullptr;
        for (const auto& d : set.displays)
            if (d.picture.frame.contains(request->region)) {
                under = &d;
                break;
            }
        if (!under && !set.displays.empty()) under = &set.displays.front();
        if (under) {
            displayId = under->id;
            run = under->run("sound");
            regionPicture = under->picture;
        }
        regionPicture.frame = Rect(request->region.x, request->region.y, 1, 1);
        regionPicture.png.reset();
        picture = &regionPicture;
    } else {
        if (request->display > static_cast<int>(set.displays.size())) {
            logRun(set.log, args, request->kind, std::nullopt, sounds, "no_such_display");
            return kFailed;
        }
        const auto& d = set.displays[static_cast<size_t>(request->display - 1)];
        displayId = d.id;
        picture = &d.picture;
        run = d.run(request->kind);
    }

    const std::filesystem::path target(request->file);
    struct stat st{};
    const std::string parent = target.parent_path().empty() ? "." : target.parent_path().string();
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        logRun(set.log, args, request->kind, displayId, sounds, "no_folder");
        return kFailed;
    }
    logRun(set.log, args, request->kind, displayId, sounds && !cancelled,
           cancelled ? "cancel" : resultWord(run.result));

    if (cancelled) {
        sleepMillis(run.delayMs);
        return kFailed;
    }
    switch (run.result) {
    case DisplaySetResult::hang:
        for (;;) ::pause();
    case DisplaySetResult::fail:
        sleepMillis(run.delayMs);
        return kFailed;
    case DisplaySetResult::exitWithoutFile:
        sleepMillis(run.delayMs);
        return 0;
    case DisplaySetResult::garbage:
        return writeThenRename(request->file, "this is not an image\n", run.delayMs) ? 0 : kFailed;
    case DisplaySetResult::ok:
        break;
    }
    std::optional<std::string> data;
    if (picture->png) {
        data = readFile(*picture->png);
    } else {
        data = encodePicture(*picture, pictureWidth(*picture), pictureHeight(*picture));
    }
    if (!data) return kFailed;
    return writeThenRename(request->file, *data, run.delayMs) ? 0 : kFailed;
}
