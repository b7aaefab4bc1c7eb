/*
 * Turns an image into a task folder on disk and announces it when the image came from a file.
 * Opening a file decodes it, picks a scale from the screen under the mouse, and passes both to the
 * task writer, which draws an id, writes the image and its two JSON files and cleans up after a
 * failure. Errors travel as ErrorException up to the file-opening method, which turns them into an
 * empty completion. The methods are const and keep no state between calls; what they share is the
 * set of collaborators.
 */
#include "capture/CaptureService.h"

#include "capture/CaptureClipboard.h"
#include "capture/TaskOutputSize.h"
#include "core/FileIO.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/Screen.h"
#include "platform/Window.h"

#include <cerrno>
#include <ctime>
#include <sys/random.h>
#include <sys/stat.h>

namespace qiro {

namespace {

// 32 symbols, digits then lowercase letters without i, l, o and u. The length must stay 32 to
// match the remainder in makeTaskId: 10 gives "a", 18 gives "j", 31 gives "z".
constexpr char kTaskIdAlphabet[] = "0123456789abcdefghjkmnpqrstvwxyz";

// An ErrorException keeps its own domain and code; anything else, such as a filesystem_error from
// create_directories, becomes "Capture" -1 with its what() text.
Error errorOf(const std::exception& e) {
    if (auto* ours = dynamic_cast<const ErrorException*>(&e)) return ours->error();
    return Error("Capture", -1, e.what());
}

}  // namespace

CaptureService::CaptureService(Collaborators c) : c_(std::move(c)) {
    if (!c_.writeFile) c_.writeFile = [](const std::filesystem::path& f, std::string_view d) { writeFileAtomically(f, d); };
}

std::string CaptureService::makeTaskId() const {
    std::string id = formatLocalTime(c_.clock->epochMillis(), "yyyyMMdd_HHmmss") + "_";
    uint64_t draws[16];
    size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(draws);
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from the bytes already received until all 128 are filled.
    while (got < sizeof draws) {
        const ssize_t n = ::getrandom(bytes + got, sizeof draws - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ErrorException(Error::fromErrno(errno, "getrandom"));
        got += static_cast<size_t>(n);
    }
    // 2^64 is a multiple of 32, so the remainder is unbiased.
    for (uint64_t d : draws) id += kTaskIdAlphabet[d % 32];
    return id;
}

void CaptureService::writePNG(const Image& image, const std::filesystem::path& file) const {
    auto png = c_.codec->encodePng(image);
    if (!png) throwError("Capture", -3, "finalize failed");
    c_.writeFile(file, *png);
}

void CaptureService::reportWriteFailure(const std::filesystem::path& folder, const Error& error) const {
    if (c_.paths->isInsideDataDir(folder)) c_.reporter->reportAccessFailure(DataDirAccessOperation::write, folder, error);
}

CaptureResult CaptureService::writeTask(const Image& image, const std::filesystem::path& dataDir, double scale) const {
    const std::string taskId = makeTaskId();
    const auto captures = dataDir / "captures";
    const auto folder = captures / taskId;
    // Set only once mkdir has succeeded. If the id's folder already exists, mkdir fails and the
    // cleanup below leaves that other folder alone.
    bool made = false;
    try {
        std::filesystem::create_directories(captures);
        if (::mkdir(folder.c_str(), 0755) != 0) throw ErrorException(Error::fromErrno(errno, "create " + folder.string()));
        made = true;

        const auto pngPath = folder / "capture.png";
        writePNG(image, pngPath);
        // Read once, so that created_at and created_at_ms in meta.json describe the same moment;
        // the time inside the task id was read earlier and can differ.
        const int64_t now = c_.clock->epochMillis();

        Json document = {
            {"task_id", taskId},
            {"base_image",
             {{"filename", "capture.png"},
              {"meta_info", {{"width", image.width}, {"height", image.height}}},
              {"pixel_ratio", scale}}},
            {"mark_items", Json::array()},
            {"canvas_configs",
             {{"border", 0}, {"border_color", "#999999"}, {"padding", 0}, {"inset", 0}, {"inset_bg", "#ffffff"},
              {"rounded", 0}, {"shadow", 0}, {"glass_border", 0}}},
        };
        // Copy from before the preset, the fallback when the resulting text turns out too large.
        const Json plain = document;
        std::optional<std::string> applied;
        // The default preset is optional: an empty name counts as none, and a preset that throws
        // costs only a warning. `applied` is set last, so it holds a name only when the preset's
        // document was really taken.
        if (auto name = c_.library->defaultPresetName(); name && !name->empty()) {
            try {
                document = c_.library->applyPreset(taskId, document, *name, dataDir);
                applied = name;
            } catch (const std::exception& e) {
                logWarn("CaptureService", "default preset '" + *name + "' apply failed: " + errorOf(e).description);
            }
        }
        applyTaskOutputSize(document);
        std::string text = toFileText(document);
        // Checked only for a preset's document, and on the final text including the output size. A
        // text of exactly the limit passes. The fallback needs its output size applied again
        // because `plain` was copied before that step.
        if (const size_t limit = c_.library->maxTaskDocumentBytes(); applied && text.size() > limit) {
            // The editor could not read the task's document back: the task keeps the document it had.
            logWarn("CaptureService", "default preset '" + *applied + "' apply failed: the document of " +
                                          std::to_string(text.size()) + " bytes is larger than the " +
                                          std::to_string(limit) + " bytes read back");
            document = plain;
            applyTaskOutputSize(document);
            text = toFileText(document);
        }
        c_.writeFile(folder / "data.json", text);

        // The record comes last: a task folder with a meta.json is complete.
        const Json meta = {
            {"task_id", taskId},
            {"created_at", formatIso8601Seconds(now)},
            {"created_at_ms", now},
            {"base_image_filename", "capture.png"},
            {"base_image_width", image.width},
            {"base_image_height", image.height},
            {"base_image_scale_factor", scale},
        };
        c_.writeFile(folder / "meta.json", toFileText(meta));

        // Usage is counted only for a wallpaper background whose id starts with "wp_": "wp_7"
        // counts, "my_wp_7" does not. Values of another JSON type simply fail the tests.
        if (const auto canvas = document.find("canvas_configs"); canvas != document.end() && canvas->is_object()) {
            const auto type = canvas->find("bg_type");
            const auto id = canvas->find("bg_id");
            if (type != canvas->end() && *type == "wallpaper" && id != canvas->end() && id->is_string() &&
                id->get<std::string>().rfind("wp_", 0) == 0) {
                // The task is complete by now. An exception let through here would reach the outer
                // catch, which deletes the folder.
                try {
                    c_.library->recordUsage(id->get<std::string>(), taskId, dataDir);
                } catch (const std::exception&) {
                }
            }
        }
        return {taskId, pngPath.string(), image.width, image.height, scale};
    } catch (const std::exception& e) {
        const Error error = errorOf(e);
        if (made) {
            // The non-throwing overload keeps a failed removal from replacing the error that is
            // reported and rethrown.
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
        reportWriteFailure(folder, error);
        throw ErrorException(error);
    }
}

CaptureResult CaptureService::writeTaskToDataDirectory(const Image& image, double scale) const {
    return writeTask(image, c_.paths->baseDataDir(), scale);
}

std::optional<Image> CaptureService::loadImageApplyingOrientation(const std::string& path) const {
    return c_.codec->decodeFile(path);
}

double CaptureService::backingScaleForMouseScreen() const {
    const auto list = c_.screens->screens();
    const Point pointer = c_.input->mouseLocation();
    for (const auto& s : list)
        if (s.frame.contains(pointer)) return s.backingScaleFactor;
    if (auto main = c_.screens->mainScreen()) return main->backingScaleFactor;
    if (!list.empty()) return list.front().backingScaleFactor;
    return 2.0;
}

void CaptureService::openFromFile(const std::string& path,
                                  const std::function<void(std::optional<std::string>)>& completion,
                                  const std::function<void()>& unreadable) const {
    std::error_code ec;
    std::optional<Image> image;
    if (!std::filesystem::exists(path, ec)) {
        logWarn("Capture", "openFromFile failed: no file at " + toScriptString(path));
    } else if (!(image = loadImageApplyingOrientation(path))) {
        logWarn("Capture", "openFromFile failed: not an image this host decodes: " + toScriptString(path));
    }
    if (!image) {
        if (unreadable) unreadable();
        return completion(std::nullopt);
    }
    // The screens are readable from any thread here, so no hop to the main thread is needed.
    const double scale = backingScaleForMouseScreen();
    // A failed write ends with an empty completion but without `unreadable`, which is kept for
    // files that gave no image.
    CaptureResult result;
    try {
        result = writeTaskToDataDirectory(*image, scale);
    } catch (const ErrorException& e) {
        logWarn("Capture", "openFromFile failed: " + e.error().description);
        return completion(std::nullopt);
    }
    c_.events->emit("new_task_added", Json::array({Json{{"task_id", result.taskId}}}), Json{{"win_id", "__native__"}});
    completion(result.taskId);
}

// Nothing stands for no settings, a missing key or a value that is not a boolean. Callers compare
// with `== true`, so all of these act like false.
std::optional<bool> CaptureService::boolSetting(const char* key) const {
    if (!c_.settings) return std::nullopt;
    auto v = c_.settings->get(key);
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

}  // namespace qiro
