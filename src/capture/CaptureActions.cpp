/*
 * Translates the pages' capture calls into work on the capture library, service, clipboard and
 * render pipeline, and shapes the results into JSON answers. Registration first checks the shared
 * service set, then installs handlers that validate their arguments before touching a service.
 * Short work answers straight from the pool, work that needs the main thread hops there through
 * answerOnMain or the loop, and captures and renders keep the reply until their completion runs.
 * The handlers share the services through one shared pointer and hold no state of their own.
 * Expected failures are answered as JSON with a code or an error text, while bad arguments and
 * some file errors leave the handler as exceptions.
 */
#include "capture/CaptureActions.h"

#include "bridge/ActionArgs.h"
#include "bridge/CommonActionRegistry.h"
#include "capture/CaptureButtonAction.h"
#include "capture/CaptureClipboard.h"
#include "capture/CaptureLibrary.h"
#include "capture/CaptureSaveImage.h"
#include "capture/CaptureService.h"
#include "capture/ScreenCapturePermission.h"
#include "capture/TaskOutputSize.h"
#include "core/EventSink.h"
#include "core/FileDescriptor.h"
#include "core/FileIO.h"
#include "core/PathComponent.h"
#include "core/Uuid.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "imaging/ImageEncoder.h"
#include "platform/Screen.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace qiro {

namespace fs = std::filesystem;

namespace {

using Services = std::shared_ptr<const CaptureActionServices>;

constexpr const char* kCategory = "Capture";
// Attempts at a free target name for an added image.
constexpr int kImageNameAttempts = 5;

// A task id argument: any string (the empty one included). An id that is not one path component names no task;
// the library answers it as a missing task without touching the disk.
std::string requireTaskId(const ActionArgs& args, size_t index, const std::string& failure) {
    // Only the type is checked here. Whether the id names a task is settled later by the library,
    // so callers must be ready for a missing folder or document.
    return args.requireString(index, failure);
}

// A missing setting and one of another type both give nothing, so the caller's value_or default
// covers a damaged settings entry as well.
std::optional<bool> boolSetting(const SettingsService& settings, const char* key) {
    auto value = settings.get(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// Nothing means the page did not choose, which lets a caller tell an absent option from an
// explicit false and fall back to a setting.
std::optional<bool> boolOption(const Json& options, const char* key) {
    if (!options.is_object()) return std::nullopt;
    auto it = options.find(key);
    if (it == options.end()) return std::nullopt;
    return ActionArgs::asBool(*it);
}

// The result is always finite and above zero. Without a main screen, or with a scale that is NaN,
// infinite, zero or negative, it is 1.0, so taskInfo can store it without checking.
double mainScale(const ScreenList& screens) {
    auto main = screens.mainScreen();
    return main && std::isfinite(main->backingScaleFactor) && main->backingScaleFactor > 0 ? main->backingScaleFactor
                                                                                           : 1.0;
}

// Screen captures ask for the scale and window captures do not, so a page must not count on
// scale_factor being present in both answers.
Json baseImageData(const CaptureResult& r, bool withScale) {
    Json info = {{"width", r.width}, {"height", r.height}};
    if (withScale) info["scale_factor"] = r.scaleFactor;
    return Json{{"success", true},
                {"data",
                 {{"task_id", r.taskId},
                  {"base_image", {{"filename", "capture.png"}, {"filepath", r.basePngPath}, {"info", info}}}}}};
}

// An integer JSON value of at least 1.
std::optional<int64_t> positiveInt(const Json& info, const char* key) {
    // A missing key, a string and a float such as 800.0 are all refused here; only JSON integers
    // go on.
    auto it = info.find(key);
    if (it == info.end() || !it->is_number_integer()) return std::nullopt;
    // Unsigned values are read at their own width. Reading one above INT64_MAX as signed would
    // turn it negative, so it is compared first and refused.
    if (it->is_number_unsigned()) {
        const auto v = it->get<uint64_t>();
        if (v < 1 || v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    const auto v = it->get<int64_t>();
    if (v < 1) return std::nullopt;
    return v;
}

// Resolves the options, then refuses an unknown type or a missing permission before anything
// starts. The reply is copied into the completion of whichever path is taken, so this function
// returns while the capture is still going on.
void capture(const Services& s, const Json& args, ActionReply reply) {
    // A call without an options object behaves like one with an empty object: a screen capture
    // whose sound and cursor follow the settings.
    const Json* given = ActionArgs(args).object(0);
    const Json options = given ? *given : Json::object();
    std::string type = "screen";
    if (auto it = options.find("type"); it != options.end() && it->is_string()) type = it->get<std::string>();
    // The page's own option wins, otherwise the sound setting is inverted. With no option and
    // play_sound_when_capture false, mute is true; with neither present, the sound defaults to on
    // and mute is false.
    const bool mute =
        boolOption(options, "mute").value_or(!boolSetting(*s->settings, "play_sound_when_capture").value_or(true));
    const bool keepCursor = boolOption(options, "keep_cursor")
                                .value_or(boolSetting(*s->settings, "keep_cursor_in_screenshots").value_or(false));
    // Only the session branch uses this value, just as keepCursor reaches only the full screen
    // request.
    const bool hidden = boolOption(options, "hidden_before_capture").value_or(false);

    // The type is checked before the permission, so a misspelt type is reported as unknown_type
    // even when screen capture is not permitted.
    const auto kind = captureTypeFromRawValue(type);
    if (!kind) {
        reply.resolve(Json{{"success", false}, {"code", "unknown_type"}, {"message", "unknown capture type " + type}});
        return;
    }
    if (!s->permission->preflight()) {
        reply.resolve(Json{{"success", false},
                           {"code", "screen_capture_permission_denied"},
                           {"message", "screen capture permission denied"}});
        return;
    }
    switch (*kind) {
        case CaptureType::screen:
            s->service->captureScreen(CaptureRequest{CaptureType::screen, mute, keepCursor},
                                      [reply](CaptureOutcome<CaptureResult> outcome) {
                                          if (auto* r = std::get_if<CaptureResult>(&outcome)) {
                                              reply.resolve(baseImageData(*r, true));
                                          } else {
                                              // The full screen path passes the error's
                                              // description on to the page, while the window path
                                              // below answers a bare failure without code or
                                              // message.
                                              reply.resolve(Json{{"success", false},
                                                                 {"code", "capture_failed"},
                                                                 {"message", std::get<Error>(outcome).description}});
                                          }
                                      });
            return;
        case CaptureType::window:
            s->service->captureWindow(mute, [reply](CaptureOutcome<CaptureResult> outcome) {
                if (auto* r = std::get_if<CaptureResult>(&outcome)) {
                    reply.resolve(baseImageData(*r, false));
                } else {
                    reply.resolve(Json{{"success", false}});
                }
            });
            return;
        default:
            // Every type other than screen and window ends up here. Calling an empty std::function
            // throws, so an unset hook is turned into an answer first.
            if (!s->sessions.start) {
                reply.resolve(
                    Json{{"success", false}, {"code", "capture_failed"}, {"message", "capture sessions unavailable"}});
                return;
            }
            s->sessions.start(*kind, mute, hidden, [reply](Json result) { reply.resolve(std::move(result)); });
            return;
    }
}

// Saves the whole document first and records wallpaper usage afterwards, so a save that throws
// leaves no usage behind for a document that was not stored.
void saveData(const Services& s, const Json& args) {
    const std::string failure = "captureSaveData requires (taskId, data)";
    ActionArgs a(args);
    a.requireCount(2, failure);
    const std::string taskId = requireTaskId(a, 0, failure);
    const Json& document = a.requireObject(1, failure);
    s->library->saveEditorData(taskId, document);
    auto canvas = document.find("canvas_configs");
    // The document is already saved at this point, so a missing or malformed canvas_configs only
    // skips the usage record and is no failure.
    if (canvas == document.end() || !canvas->is_object()) return;
    auto bgType = canvas->find("bg_type");
    auto bgId = canvas->find("bg_id");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: "wp_12" counts and "my_wp_12" does not. The type check on bg_id must come before its
    // get, which throws on a value that is not a string.
    if (bgType != canvas->end() && *bgType == "wallpaper" && bgId != canvas->end() && bgId->is_string() &&
        bgId->get<std::string>().rfind("wp_", 0) == 0) {
        s->library->recordUsage(bgId->get<std::string>(), taskId, s->paths->baseDataDir());
    }
}

// Builds a complete description from whatever is stored: present fields of base_image and the
// output size are kept and gaps are filled. A task without a document still gets an answer, with
// width and height 0 when no size can be worked out.
Json taskInfo(const Services& s, const std::string& taskId) {
    Json info = s->library->readData(taskId).value_or(Json::object());
    // Stored JSON may be an array or a plain value; the keyed writes below would throw on those.
    if (!info.is_object()) info = Json::object();
    // The id and the scale overwrite stored values, so the answer reflects the requested task and
    // the present main screen, not the moment of saving.
    info["task_id"] = taskId;
    const double scale = mainScale(*s->screens);
    info["scale_factor"] = scale;
    Json base = Json::object();
    // A base_image that is not an object is replaced by an empty one and then filled like a
    // missing one.
    if (auto it = info.find("base_image"); it != info.end() && it->is_object()) base = *it;
    if (!base.contains("meta_info")) {
        std::string filename = "capture.png";
        if (auto f = base.find("filename"); f != base.end() && f->is_string()) filename = f->get<std::string>();
        // Only a file of the task folder itself.
        const auto folder = s->library->taskDirectory(taskId);
        // The filename comes from the stored document, so it is checked before being joined to the
        // folder; a name with directories in it would otherwise lead out of the task. When either
        // check fails, meta_info simply stays absent.
        if (folder && isSinglePathComponent(filename)) {
            if (auto meta = s->encoder->imageInfo((*folder / filename).string())) {
                base["meta_info"] = *meta;
            }
        }
    }
    if (!base.contains("pixel_ratio")) base["pixel_ratio"] = scale;
    // Written back before the size is worked out, so that taskOutputSize sees the completed
    // base_image.
    info["base_image"] = base;
    if (!info.contains("width") || !info.contains("height")) {
        if (auto size = taskOutputSize(info)) {
            // Each side is filled on its own. If only width is stored, it stays and just the
            // height is taken from the computed size.
            if (!info.contains("width")) info["width"] = static_cast<int64_t>(size->first);
            if (!info.contains("height")) info["height"] = static_cast<int64_t>(size->second);
        }
    }
    if (!info.contains("width")) info["width"] = 0;
    if (!info.contains("height")) info["height"] = 0;
    return info;
}

Json openFromFile(const Services& s, const std::string& path) {
    std::optional<std::string> taskId;
    // The completion writes to a local variable that is read on the next line, so this depends on
    // openFromFile finishing its callback before it returns.
    s->service->openFromFile(path, [&taskId](std::optional<std::string> id) { taskId = std::move(id); });
    if (!taskId) return Json{{"success", false}, {"code", "open_from_file_failed"}};
    const fs::path file = requireTaskDirectory(*s->library, *taskId) / "capture.png";
    int width = 0, height = 0;
    // An image whose info cannot be read still counts as opened; its width and height are then
    // answered as 0.
    if (auto info = s->encoder->imageInfo(file.string())) {
        width = static_cast<int>(positiveInt(*info, "width").value_or(0));
        height = static_cast<int>(positiveInt(*info, "height").value_or(0));
    }
    return Json{{"success", true},
                {"data",
                 {{"task_id", *taskId},
                  {"base_image",
                   {{"filename", "capture.png"},
                    {"filepath", file.string()},
                    {"info", {{"width", width}, {"height", height}}}}}}}};
}

// Copies the regular file at `source` into `folder` under a fresh "image_<8 hex>.<ext>" name; the new path.
fs::path copyIntoImages(const fs::path& source, const fs::path& folder, const std::string& extension) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal. Such files do open here and are
    // turned away by the type check that follows.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!in) throw ErrorException(Error::fromErrno(errno, "open " + source.string()));
    struct stat st {};
    // The type is taken from the open descriptor rather than the path, so the file that is checked
    // is the very one that is read, even if the path is replaced in between.
    if (::fstat(in.get(), &st) != 0) throw ErrorException(Error::fromErrno(errno, "stat " + source.string()));
    if (!S_ISREG(st.st_mode)) throw ErrorException(Error::fromErrno(EINVAL, "not a regular file " + source.string()));
    int readError = 0;
    // All bytes are read before the folder is created, so an unreadable source leaves no empty
    // images folder behind.
    auto bytes = readToEnd(in.get(), &readError);
    if (!bytes) throw ErrorException(Error::fromErrno(readError, "read " + source.string()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw ErrorException(Error::fromErrno(ec.value(), "create " + folder.string()));
    // The loop has no condition because it ends only by returning or throwing. Attempts run from 0
    // to 4, and a name collision on the fifth is thrown to the caller.
    for (int attempt = 0;; ++attempt) {
        // The first eight characters of a UUID are the hex digits before its first dash.
        std::string id = makeUuid().substr(0, 8);
        for (auto& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const fs::path target = folder / ("image_" + id + "." + extension);
        try {
            writeNewFile(target, *bytes);
            return target;
        } catch (const ErrorException& e) {
            // Only an existing target is worth a new name. Other errors, such as a full disk,
            // would recur and are passed on at once.
            if (e.error().code != EEXIST || attempt + 1 >= kImageNameAttempts) throw;
        }
    }
}

// Copies first and measures the copy, so the size in the answer belongs to the file the editor
// will load. A copy that turns out not to be a measurable image is removed again.
Json addImageToEditor(const Services& s, const std::string& taskId, const std::string& source) {
    std::error_code ec;
    // With an error code the check does not throw; a source whose status cannot be read is
    // answered as src_not_found too.
    if (!fs::exists(source, ec)) return Json{{"success", false}, {"code", "src_not_found"}};
    std::string extension = fs::path(source).extension().string();
    // The extension includes its dot: ".jpg" becomes "jpg". A name without one, or ending in a
    // bare dot, comes out empty and falls back to png. The bytes are not converted either way.
    if (!extension.empty()) extension.erase(0, 1);
    if (extension.empty()) extension = "png";
    const auto taskFolder = s->library->taskDirectory(taskId);
    if (!taskFolder) {
        logWarn(kCategory, "addImageToEditor copy failed: no task " + toScriptString(taskId));
        return Json{{"success", false}, {"code", "copy_file_failed"}};
    }
    const fs::path folder = *taskFolder / "images";
    fs::path target;
    try {
        target = copyIntoImages(source, folder, extension);
    } catch (const ErrorException& e) {
        logWarn(kCategory, "addImageToEditor copy failed: " + e.error().description);
        if (s->paths->isInsideDataDir(folder)) {
            s->reporter->reportAccessFailure(DataDirAccessOperation::write, folder, e.error());
        }
        return Json{{"success", false}, {"code", "copy_file_failed"}};
    }
    auto info = s->encoder->imageInfo(target.string());
    std::optional<int64_t> width, height;
    if (info) {
        width = positiveInt(*info, "width");
        height = positiveInt(*info, "height");
    }
    if (!width || !height) {
        // Without this the images folder would keep a file that no answer ever named. The error
        // code is ignored, since the page gets invalid_meta_info in any case.
        fs::remove(target, ec);
        return Json{{"success", false}, {"code", "invalid_meta_info"}};
    }
    if (auto o = info->find("orientation"); o != info->end() && o->is_number_integer()) {
        const auto orientation = o->get<int64_t>();
        // EXIF orientations 5 to 8 include a quarter turn, so the shown sides are exchanged: 4000
        // by 3000 with orientation 6 is answered as 3000 by 4000.
        if (orientation >= 5 && orientation <= 8) std::swap(width, height);
    }
    return Json{{"success", true},
                {"data",
                 {{"task_id", taskId},
                  {"base_image",
                   {{"filename", target.filename().string()},
                    {"filepath", target.string()},
                    {"info", {{"width", *width}, {"height", *height}}}}}}}};
}

}  // namespace

std::optional<uint32_t> displayIdArgument(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto v = value->get<uint64_t>();
        if (v <= UINT32_MAX) return static_cast<uint32_t>(v);
        return std::nullopt;
    }
    // Unsigned numbers were handled above, so this mostly serves signed values, where negatives
    // must be refused before the cast could wrap them.
    if (value->is_number_integer()) {
        const auto v = value->get<int64_t>();
        if (v >= 0 && v <= static_cast<int64_t>(UINT32_MAX)) return static_cast<uint32_t>(v);
        return std::nullopt;
    }
    if (value->is_number_float()) {
        const double v = value->get<double>();
        // The range is tested before the cast because converting an out-of-range double to an
        // integer is undefined. 3.0 gives 3, while 3.5 and NaN give nothing.
        if (std::isfinite(v) && v >= 0 && v <= UINT32_MAX && std::trunc(v) == v) return static_cast<uint32_t>(v);
        return std::nullopt;
    }
    if (!value->is_string()) return std::nullopt;
    std::string_view text = value->get_ref<const std::string&>();
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Ten digits are enough for 4294967295 and keep the sum below far within 64 bits. The limit
    // counts leading zeros, so eleven characters are refused even when the value is small.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // "42" goes from 0 to 4 and then to 4 * 10 + 2 = 42. A second plus sign, a minus or a
        // space has already been refused as a non-digit.
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // Ten digits can still exceed 32 bits: "4294967296" is refused here.
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// This list does not drive the registration below. An action added, removed or moved in one place
// must be changed in the other too.
const std::vector<std::string>& captureActionNames() {
    static const std::vector<std::string> names = {
        "captureCheckScreenCapturePermission",
        "captureOpenScreenCapturePermissionSettings",
        "capture",
        "captureGetData",
        "captureSaveData",
        "captureGetMetaInfo",
        "captureGetTaskInfo",
        "captureGetStorePath",
        "captureCheckClipboardHasImage",
        "captureOpenFromClipboard",
        "captureOpenFromFile",
        "captureCloseOverlayWindows",
        "captureGetDisplayImage",
        "captureCopyImageToClipboard",
        "captureSaveImage",
        "captureAddImageToEditor",
        "captureButtonAction",
        "toCaptureScreen",
    };
    return names;
}

void registerCaptureActions(ActionRouter& router, Services s) {
    // The handlers use these services without further checks, so a gap has to show up at start
    // rather than on a page's first call. The session hooks are left out because their users test
    // them.
    if (!s || !s->settings || !s->paths || !s->library || !s->service || !s->permission || !s->clipboard ||
        !s->encoder || !s->pipeline || !s->buttons || !s->screens || !s->events || !s->reporter || !s->loop) {
        throw std::invalid_argument("the capture actions are missing a service");
    }
    // Runs `body` off the calling thread's answer path: on the pool already, so it answers directly.
    auto onPool = [&router](const std::string& name, std::function<std::optional<Json>(const Json&)> body) {
        router.registerHandler(name,
                               [body = std::move(body)](const ActionContext&, const Json& args) { return body(args); });
    };
    // The handler returns before the body runs, so the body and the arguments are copied into the
    // closure given to the main loop.
    auto onMain = [&router, s](const std::string& name, std::function<std::optional<Json>(const Json&)> body) {
        router.registerAsyncHandler(
            name, [s, body = std::move(body)](const ActionContext&, const Json& args, ActionReply reply) {
                answerOnMain(*s->loop, std::move(reply), [body, args] { return body(args); });
            });
    };

    onPool("captureCheckScreenCapturePermission", [s](const Json&) { return Json(s->permission->preflight()); });
    onMain("captureOpenScreenCapturePermissionSettings",
           [s](const Json&) { return Json(s->permission->openSystemSettings()); });
    router.registerAsyncHandler("capture", [s](const ActionContext&, const Json& args, ActionReply reply) {
        capture(s, args, std::move(reply));
    });
    onPool("captureGetData", [s](const Json& args) -> std::optional<Json> {
        const auto id = requireTaskId(ActionArgs(args), 0, "captureGetData requires (taskId)");
        return s->library->readData(id).value_or(Json(nullptr));
    });
    onPool("captureSaveData", [s](const Json& args) -> std::optional<Json> {
        saveData(s, args);
        return std::nullopt;
    });
    onPool("captureGetMetaInfo", [s](const Json& args) -> std::optional<Json> {
        const auto id = requireTaskId(ActionArgs(args), 0, "captureGetMetaInfo requires (taskId)");
        return s->library->readMeta(id).value_or(Json(nullptr));
    });
    // The id is checked before the hop, so a bad argument fails in the handler itself; only the
    // lookup, which reads the screen list, runs on the main loop.
    router.registerAsyncHandler("captureGetTaskInfo", [s](const ActionContext&, const Json& args, ActionReply reply) {
        const auto id = requireTaskId(ActionArgs(args), 0, "captureGetTaskInfo requires (taskId)");
        answerOnMain(*s->loop, std::move(reply), [s, id]() -> std::optional<Json> { return taskInfo(s, id); });
    });
    onPool("captureGetStorePath",
           [s](const Json&) -> std::optional<Json> { return Json((s->paths->baseDataDir() / "captures").string()); });
    onMain("captureCheckClipboardHasImage", [s](const Json&) { return Json(s->clipboard->clipboardHasImage()); });
    onMain("captureOpenFromClipboard", [s](const Json&) -> std::optional<Json> {
        auto path = s->clipboard->saveClipboardImageToTempFile();
        return path ? Json(*path) : Json(nullptr);
    });
    onPool("captureOpenFromFile", [s](const Json& args) -> std::optional<Json> {
        const auto path = ActionArgs(args).requireString(0, "captureOpenFromFile requires (path)");
        return openFromFile(s, path);
    });
    onPool("captureCloseOverlayWindows", [](const Json&) -> std::optional<Json> { return std::nullopt; });
    router.registerAsyncHandler(
        "captureGetDisplayImage", [s](const ActionContext&, const Json& args, ActionReply reply) {
            const auto id = displayIdArgument(ActionArgs(args).at(0));
            // A bad id and an unset hook are answered alike, with no value, so the page cannot
            // tell them from a display without an image.
            if (!id || !s->sessions.getDisplayImage) {
                reply.resolve();
                return;
            }
            // The lambda is mutable so that the reply can be moved on into the hook's completion,
            // which may run after this block has ended.
            s->loop->async([s, id = *id, reply = std::move(reply)]() mutable {
                s->sessions.getDisplayImage(id, [reply = std::move(reply)](std::optional<Json> image) {
                    reply.resolve(std::move(image));
                });
            });
        });
    onMain("captureCopyImageToClipboard", [s](const Json& args) -> std::optional<Json> {
        const auto path = ActionArgs(args).requireString(0, "captureCopyImageToClipboard requires (path)");
        return Json(s->clipboard->copyImageFileToClipboard(path));
    });
    router.registerAsyncHandler("captureSaveImage", [s](const ActionContext&, const Json& args, ActionReply reply) {
        ActionArgs a(args);
        const auto id = requireTaskId(a, 0, "captureSaveImage requires (taskId)");
        const Json* options = a.object(1);
        const Json none = Json::object();
        // Binds to the caller's object or to the local empty one without copying; both live until
        // the handler returns, and the options are turned into plain values before then.
        const Json& o = options ? *options : none;
        const RenderSaveOptions render =
            renderOptionsFor(boolOption(o, "save_to_temp").value_or(false),
                             boolOption(o, "compress_or_convert").value_or(false), *s->settings);
        s->pipeline->renderAndSaveTask(id, render, [reply](RenderResult result) {
            if (auto* path = std::get_if<fs::path>(&result)) {
                reply.resolve(Json{{"path", path->string()}});
            } else {
                // A failed render still resolves the call, so a page has to look for the error key
                // instead of expecting a rejection.
                reply.resolve(Json{{"error", std::get<Error>(result).description}});
            }
        });
    });
    onPool("captureAddImageToEditor", [s](const Json& args) -> std::optional<Json> {
        const std::string failure = "captureAddImageToEditor requires (taskId, srcPath)";
        ActionArgs a(args);
        const auto id = requireTaskId(a, 0, failure);
        const auto source = a.requireString(1, failure);
        // An empty string passes the type checks, so it is refused separately here, with the same
        // message as a missing argument.
        if (id.empty() || source.empty()) throw ActionError::invalidArguments(failure);
        return addImageToEditor(s, id, source);
    });
    router.registerAsyncHandler("captureButtonAction", [s](const ActionContext&, const Json& args, ActionReply reply) {
        const std::string failure = "captureButtonAction requires (kind, taskId)";
        ActionArgs a(args);
        a.requireCount(2, failure);
        const auto kind = a.requireString(0, failure);
        const auto id = requireTaskId(a, 1, failure);
        // Without a stored setting the empty object turns every switch off, and runButtonAction
        // then answers at once without rendering.
        const Json cfg = s->settings->get(CaptureButtonAction::settingKey(kind)).value_or(Json::object());
        s->buttons->runButtonAction(id, cfg, [reply](std::optional<Json> answer) {
            // A failed action is answered with an explicit JSON null.
            reply.resolve(answer ? std::move(answer) : Json(nullptr));
        });
    });
    onPool("toCaptureScreen", [s](const Json&) -> std::optional<Json> {
        s->events->emit("to_capture_screen", Json::array(), Json{{"win_id", "__native__"}});
        return std::nullopt;
    });
}

}  // namespace qiro
