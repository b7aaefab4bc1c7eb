/*
 * Plays one scripted capture run from start to end. The set is loaded and the arguments parsed,
 * then the request is matched to a window, a display or a point, which yields a picture and the
 * script for the run. One log line is written on each path, before any delay, hang or file output,
 * so it holds the scripted result and not whether the write succeeded. After that the script
 * decides: wait and fail, hang, or hand bytes to PendingFile, either text that is no image, a
 * ready PNG or a single-colour one encoded here.
 */
#include "StandIn.h"

#include "CommandLine.h"
#include "PendingFile.h"
#include "pixels/PngResolution.h"
#include "platform/displayset/DisplaySet.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace qiro::screencapture {

namespace {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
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
    // dump() throws on text that is not UTF-8. The fallback line keeps only kind and result, with
    // argv null, so the run is still logged.
    try {
        text = line.dump() + "\n";
    } catch (const std::exception&) {  // arguments that are not UTF-8
        text = "{\"argv\":null,\"kind\":" + jsonString(kind) + ",\"result\":" + jsonString(result) + "}\n";
    }
    // An unset log and one that cannot be opened both end at standard error, which must stay open
    // afterwards for later messages.
    int fd = logFile.empty() ? STDERR_FILENO : ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) fd = STDERR_FILENO;
    // One write per line, so lines of runs at once never interleave.
    [[maybe_unused]] auto w = ::write(fd, text.data(), text.size());
    if (fd != STDERR_FILENO) ::close(fd);
}

void pngWrite(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}
// Given explicitly because libpng's default flush would treat the std::string behind the io
// pointer as a FILE*.
void pngFlush(png_structp) {}

std::optional<std::string> encodePicture(const DisplaySetPicture& p, int width, int height) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both failures: without png, info is null too.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::nullopt;
    }
    // The row is built before setjmp, so a libpng error that jumps back finds it alive and the
    // return frees it. Its one colour, repeated, serves for every line of the image.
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
        // An explicit dpi wins over the one derived from the scale.
        const png_uint_32 ppm = pixelsPerMetre(p.dpi ? *p.dpi : dotsPerInchOfScale(p.scale));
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
    // fread returns 0 at the end and on an error alike; only ferror tells them apart. An empty
    // file gives an empty string, not nullopt.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok ? std::optional(data) : std::nullopt;
}

bool writeThenRename(const std::string& file, const std::string& data, int delayMs) {
    PendingFile out(file);
    // On a short write the early return leaves the removal of the temporary to PendingFile's
    // destructor.
    if (!out.stream() || std::fwrite(data.data(), 1, data.size(), out.stream()) != data.size()) return false;
    return out.commit(delayMs);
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

int runStandIn(const std::vector<std::string>& args, const std::string& setFile) {
    DisplaySet set;
    std::string loadError;
    try {
        set = loadDisplaySet(setFile);
    } catch (const std::exception& e) {
        // Kept for later, so wrong arguments are reported as a usage error even when the set is
        // unreadable too.
        loadError = e.what();
    }

    auto request = parseCommandLine(args);
    // The stand-in's region is a single point, which only makes the capture sound.
    if (request && request->kind == "region") {
        // A region of 1 by 1 goes on as kind "sound", the word that is logged and looked up in the
        // display's script; one of 5 by 5 ends as a usage error.
        if (request->region.width() != 1 || request->region.height() != 1)
            request.reset();
        else
            request->kind = "sound";
    }
    if (!request) {
        logRun(set.log, args, "", std::nullopt, false, "usage");
        printUsage();
        return kUsage;
    }
    // Only logged: nothing is played here.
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
    // Declared out here because picture may point to it until the image is encoded.
    DisplaySetPicture regionPicture;
    if (request->kind == "window") {
        // A set without a window acts like a cancelled pick; a cancelled window still lends its
        // run for the delay.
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
            if (d.picture.frame.contains(Point{request->region.x(), request->region.y()})) {
                under = &d;
                break;
            }
        // A point outside every frame falls back to the first display. With no displays, run and
        // picture keep their defaults and the logged display is null.
        if (!under && !set.displays.empty()) under = &set.displays.front();
        if (under) {
            displayId = under->id;
            run = under->run("sound");
            regionPicture = under->picture;
        }
        regionPicture.frame = request->region;
        // Without this the display's own PNG file would be delivered instead of a picture made for
        // the region.
        regionPicture.png.reset();
        picture = &regionPicture;
    } else {
        if (request->display > static_cast<int>(set.displays.size())) {
            logRun(set.log, args, request->kind, std::nullopt, sounds, "no_such_display");
            return kFailed;
        }
        // Requests count displays from 1: with two displays, 2 is index 1, and 3 has already ended
        // the run above.
        const auto& d = set.displays[static_cast<size_t>(request->display - 1)];
        displayId = d.id;
        picture = &d.picture;
        run = d.run(request->kind);
    }

    const std::filesystem::path target(request->file);
    struct stat st {};
    // A bare name such as "a.png" has an empty parent, which stat would reject, so the current
    // folder is checked.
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
            // pause returns after a handled signal, so the loop goes back to waiting.
            for (;;) ::pause();
        case DisplaySetResult::fail: sleepMillis(run.delayMs); return kFailed;
        case DisplaySetResult::exitWithoutFile: sleepMillis(run.delayMs); return 0;
        case DisplaySetResult::garbage:
            return writeThenRename(request->file, "this is not an image\n", run.delayMs) ? 0 : kFailed;
        case DisplaySetResult::ok: break;
    }
    std::optional<std::string> data;
    if (picture->png) {
        // Delivered byte for byte, so the picture's colour, scale and dpi play no part.
        data = readFile(*picture->png);
    } else {
        data = encodePicture(*picture, pictureWidth(*picture), pictureHeight(*picture));
    }
    if (!data) return kFailed;
    return writeThenRename(request->file, *data, run.delayMs) ? 0 : kFailed;
}

}  // namespace qiro::screencapture
