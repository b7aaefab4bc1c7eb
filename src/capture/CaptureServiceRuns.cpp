// The screenshot-tool runs of CaptureService: window, screen, immediate screen and pre-freeze.
#include "capture/CaptureClipboard.h"
#include "capture/CaptureService.h"
#include "capture/CaptureTempFolder.h"
#include "core/FileIO.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "pixels/PngResolution.h"
#include "platform/Screen.h"
#include "platform/Window.h"

#include <algorithm>
#include <cmath>

namespace qiro {

namespace {

// Used on success and failure paths alike, so it must not throw; a file that is already gone is no
// error.
void removeQuietly(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

// Shared by the three runs that aim at a screen; the window run needs no target and does not use
// it.
Error noDisplay() { return Error("Capture", -40, "no display"); }

std::string exitText(const ProcessExit& exit) { return std::to_string(exit.status); }

}  // namespace

// Picks the screen first, then looks up its position, because the tool is addressed by position in
// the list. Preference goes to the first screen containing the pointer, then the main screen, then
// the first listed.
std::optional<ScreenCaptureTarget> CaptureService::screenCaptureTargetUnderMouse() const {
    const auto list = c_.screens->screens();
    const Point pointer = c_.input->mouseLocation();
    std::optional<ScreenInfo> screen;
    for (const auto& s : list)
        if (s.frame.contains(pointer)) {
            screen = s;
            break;
        }
    if (!screen) screen = c_.screens->mainScreen();
    if (!screen && !list.empty()) screen = list.front();
    if (!screen) return std::nullopt;
    // The main screen comes from a separate query, so it is matched by display id. If the list
    // does not hold it there is no index to give the tool, and the result is nothing.
    auto it = std::find_if(list.begin(), list.end(), [&](const ScreenInfo& s) { return s.displayId == screen->displayId; });
    if (it == list.end()) return std::nullopt;
    return ScreenCaptureTarget{*screen, static_cast<size_t>(it - list.begin()), screen->displayId};
}

// The tool counts displays from 1 while the list counts from 0: index 1 with mute and without
// cursor gives "-D", "2", "-x" and the file. The output path stays last, after the switches.
std::vector<std::string> CaptureService::screenRunArguments(size_t displayIndex, bool mute, bool keepCursor,
                                                            const std::filesystem::path& output) {
    std::vector<std::string> args{"-D", std::to_string(displayIndex + 1)};
    if (mute) args.push_back("-x");
    if (keepCursor) args.push_back("-C");
    args.push_back(output.string());
    return args;
}

std::optional<double> CaptureService::scaleFromImageDPI(const std::filesystem::path& file) const {
    auto props = c_.codec->properties(file);
    // `!(x > 0)` also rejects NaN, which a plain `x <= 0` would let through; isfinite then rejects
    // infinity. Callers fall back to a screen's scale when nothing is returned.
    if (!props || !props->dpiWidth || !(*props->dpiWidth > 0) || !std::isfinite(*props->dpiWidth)) return std::nullopt;
    // 144 dpi gives 2; 36 dpi would give 0.5 and is raised to 1; 360 dpi would give 5 and is
    // lowered to 4.
    return std::clamp(scaleOfDotsPerInch(*props->dpiWidth), 1.0, 4.0);
}

// Each return removes the tool's output first, so no temporary capture stays behind. A bad exit, a
// missing file and an undecodable file all end as -41, while a failed task write keeps its own
// error. Nothing here touches the clipboard or the event sink, which is what lets it run off the
// main thread.
CaptureService::WrittenCapture CaptureService::writeScreencaptureOutput(const std::filesystem::path& output,
                                                                        ProcessExit exit, double fallbackScale) const {
    std::error_code ec;
    // With the error code a failed lookup reads as false instead of throwing, and the run then
    // ends as -41.
    const bool exists = std::filesystem::is_regular_file(output, ec);
    logDebug("Capture", "screencapture done status=" + exitText(exit) + " exists=" + (exists ? "true" : "false"));
    const bool exitedCleanly = exit.reason == ProcessExit::Reason::exited && exit.status == 0;
    if (exitedCleanly && exists) {
        if (auto image = c_.codec->decodeFile(output)) {
            // The resolution stored in the file wins over the screen's scale. It has to be read
            // here, while the output still exists.
            const double scale = scaleFromImageDPI(output).value_or(fallbackScale);
            CaptureResult result;
            try {
                result = writeTaskToDataDirectory(*image, scale);
            } catch (const ErrorException& e) {
                logWarn("Capture", "writeTask failed: " + e.error().description);
                removeQuietly(output);
                return {e.error(), std::nullopt};
            }
            char scaleText[32];
            std::snprintf(scaleText, sizeof scaleText, "%g", scale);
            logDebug("Capture", "task written id=" + result.taskId + " size=" + std::to_string(result.width) + "x" +
                                    std::to_string(result.height) + " scale=" + scaleText);
            removeQuietly(output);
            // The decoded image travels with the result, so the clipboard copy can use it without
            // decoding the task's PNG again.
            return {result, std::move(image)};
        }
    }
    removeQuietly(output);
    return {Error("Capture", -41, "capture cancelled or failed"), std::nullopt};
}

// Errors pass straight through: no clipboard copy, no event. `result` points into
// `written.outcome`, so the outcome is moved out only after the last use of `result`.
CaptureOutcome<CaptureResult> CaptureService::announceScreencapture(WrittenCapture written) const {
    const auto* result = std::get_if<CaptureResult>(&written.outcome);
    if (!result) return std::move(written.outcome);
    // The copy prefers the image in memory and falls back to the task's PNG by path. Its failure
    // is only logged, since the task is already on disk and must still be announced.
    if (boolSetting("save_to_clipboard_after_capture") == true &&
        !(written.image ? c_.clipboard->copyImageToClipboard(*written.image)
                        : c_.clipboard->copyImageFileToClipboard(result->basePngPath)))
        logWarn("Capture", "automatic clipboard copy failed taskId=" + result->taskId);
    c_.events->emit("new_task_added", Json::array({Json{{"task_id", result->taskId}}}), Json{{"win_id", "__native__"}});
    return std::move(written.outcome);
}

// Both halves run back to back on the calling thread, for captureScreenImmediately, which has to
// return the outcome itself. The asynchronous runs go through completeScreencapture instead.
CaptureOutcome<CaptureResult> CaptureService::handleScreencaptureExit(const std::filesystem::path& output,
                                                                      ProcessExit exit, double fallbackScale) const {
    return announceScreencapture(writeScreencaptureOutput(output, exit, fallbackScale));
}

void CaptureService::completeScreencapture(MainLoop& loop, const std::filesystem::path& output, ProcessExit exit,
                                           double fallbackScale,
                                           std::function<void(CaptureOutcome<CaptureResult>)> completion) const {
    // Decoding a screen's image and encoding the task's take long enough to stall every window: they run on the
    // task pool (never on the launcher's thread, which reaps every child).
    TaskPool::shared().async([this, &loop, output, exit, fallbackScale, completion] {
        // The shared pointer carries the outcome to the main loop. A lambda's copied captures are
        // const, but what the pointer refers to is not, so the image can be moved out there rather
        // than copied.
        auto written = std::make_shared<WrittenCapture>(writeScreencaptureOutput(output, exit, fallbackScale));
        loop.async([this, written, completion] { completion(announceScreencapture(std::move(*written))); });
    });
}

// Runs in stages: the output name is taken at once, the tool starts 80 ms later from the main
// loop, its exit returns to the main loop, and completeScreencapture does the rest. Failures
// before the exit arrive through the same completion.
void CaptureService::captureWindow(bool mute, std::function<void(CaptureOutcome<CaptureResult>)> completion) {
    MainLoop& loop = MainLoop::shared();
    std::filesystem::path output;
    try {
        output = c_.temp->pngPath("qiro_win");
    } catch (const ErrorException& e) {
        logWarn("Capture", "screencapture spawn failed: " + e.error().description);
        // Posted rather than called directly, so the caller never sees its completion run before
        // captureWindow has returned.
        loop.async([completion, error = e.error()] { completion(error); });
        return;
    }
    std::vector<std::string> args{"-W"};
    if (mute) args.push_back("-x");
    args.push_back(output.string());
    logDebug("Capture", "spawn screencapture args=" + argumentListText(args));
    // captureWindow has returned by the time this runs, so the arguments, output path and
    // completion are captured by value.
    loop.after(millis(80), [this, &loop, args, output, completion] {
        try {
            c_.tool->launch(args, c_.tool->limits().window, [this, &loop, output, completion](ProcessExit exit) {
                // Back to the main loop before the screens are asked. This run has no target
                // screen, so the main screen's scale at exit is the fallback, or 2 without a main
                // screen; it matters only when the file states no usable resolution.
                loop.async([this, &loop, output, completion, exit] {
                    const auto main = c_.screens->mainScreen();
                    const double fallback = main ? main->backingScaleFactor : 2.0;
                    completeScreencapture(loop, output, exit, fallback, completion);
                });
            });
        } catch (const ErrorException& e) {
            logWarn("Capture", "screencapture spawn failed: " + e.error().description);
            // No exit callback will follow a launch that threw, so the output is removed and the
            // completion called here, already on the main loop.
            removeQuietly(output);
            completion(e.error());
        }
    });
}

void CaptureService::captureScreen(CaptureRequest request,
                                   std::function<void(CaptureOutcome<CaptureResult>)> completion) {
    MainLoop& loop = MainLoop::shared();
    // The target is chosen when the main loop reaches this block, so the pointer's position at
    // that time decides, not the one at the call. All completions of this run happen on the main
    // loop, including the early error returns.
    loop.async([this, &loop, request, completion] {
        const auto target = screenCaptureTargetUnderMouse();
        if (!target) return completion(noDisplay());
        std::filesystem::path output;
        try {
            output = c_.temp->pngPath("qiro_screen");
        } catch (const ErrorException& e) {
            logWarn("Capture", "screencapture (screen) spawn failed: " + e.error().description);
            return completion(e.error());
        }
        const auto args = screenRunArguments(target->displayIndex, request.mute, request.keepCursor, output);
        logDebug("Capture", "spawn screencapture (screen) args=" + argumentListText(args));
        // Taken from the chosen screen before the launch, so moving the pointer during the run
        // does not change the scale.
        const double fallback = target->screen.backingScaleFactor;
        loop.after(millis(80), [this, &loop, args, output, fallback, completion] {
            try {
                c_.tool->launch(args, c_.tool->limits().screen,
                                [this, &loop, output, fallback, completion](ProcessExit exit) {
                                    // With the fallback already known there is nothing to ask on
                                    // the main loop, and the exit goes directly to
                                    // completeScreencapture, which does its own thread changes.
                                    completeScreencapture(loop, output, exit, fallback, completion);
                                });
            } catch (const ErrorException& e) {
                logWarn("Capture", "screencapture (screen) spawn failed: " + e.error().description);
                removeQuietly(output);
                completion(e.error());
            }
        });
    });
}

// The blocking form of captureScreen: no delay and no completion. The caller's thread waits for
// the tool, decodes, writes the task and announces it, then gets the outcome as the return value.
CaptureOutcome<CaptureResult> CaptureService::captureScreenImmediately(CaptureRequest request) {
    const auto target = screenCaptureTargetUnderMouse();
    if (!target) return noDisplay();
    std::filesystem::path output;
    try {
        output = c_.temp->pngPath("qiro_menu_screen");
    } catch (const ErrorException& e) {
        logWarn("Capture", "immediate screencapture (screen) spawn failed: " + e.error().description);
        return e.error();
    }
    const auto args = screenRunArguments(target->displayIndex, request.mute, request.keepCursor, output);
    logDebug("Capture", "spawn immediate screencapture (screen) args=" + argumentListText(args));
    ProcessExit exit;
    try {
        exit = c_.tool->runAndWait(args, c_.tool->limits().immediate);
    } catch (const ErrorException& e) {
        removeQuietly(output);
        logWarn("Capture", "immediate screencapture (screen) spawn failed: " + e.error().description);
        return e.error();
    }
    return handleScreencaptureExit(output, exit, target->screen.backingScaleFactor);
}

// Yields only a PNG in the temporary folder: no task is written, no event sent and nothing copied.
// On success the file is left in place and its path returned, so from then on it is the caller's
// to deal with.
CaptureOutcome<PreFreezeSnapshot> CaptureService::capturePreFreezeSnapshot() {
    const auto target = screenCaptureTargetUnderMouse();
    if (!target) return noDisplay();
    const auto folder = c_.paths->tmpDir();
    std::error_code ec;
    // An existing folder is not an error here; `ec` is set only when the folder cannot be made.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        const Error error = Error::fromErrno(ec.value(), "create " + folder.string());
        logWarn("Capture", "create prefreeze tmp dir failed: " + error.description);
        return error;
    }
    // menu_prefreeze_<id>_<ms>.png, claimed with an empty file that the tool replaces; a random suffix after the
    // time only when that name is taken.
    const std::string stem =
        "menu_prefreeze_" + std::to_string(target->displayId) + "_" + std::to_string(c_.clock->epochMillis());
    std::filesystem::path output;
    try {
        // For display 1 at time 5000 the first attempt is "menu_prefreeze_1_5000.png"; later
        // attempts add "_" and a fresh suffix before ".png". Running out of attempts ends the run
        // before the tool is started.
        output = claimFreeName(
            folder, [&](int attempt) { return stem + (attempt == 0 ? "" : "_" + randomNameSuffix()) + ".png"; },
            kTempNameAttempts);
    } catch (const ErrorException& e) {
        logWarn("Capture", "prefreeze screencapture spawn failed: " + e.error().description);
        return e.error();
    }
    // This run is always mute and takes the cursor choice from the settings, as it has no request
    // to carry it. The display number is again the list index plus 1.
    std::vector<std::string> args{"-x", "-D", std::to_string(target->displayIndex + 1)};
    if (boolSetting("keep_cursor_in_screenshots") == true) args.push_back("-C");
    args.push_back(output.string());
    logDebug("Capture", "spawn immediate screencapture (prefreeze) args=" + argumentListText(args));
    ProcessExit exit;
    try {
        exit = c_.tool->runAndWait(args, c_.tool->limits().preFreeze);
    } catch (const ErrorException& e) {
        removeQuietly(output);
        logWarn("Capture", "prefreeze screencapture spawn failed: " + e.error().description);
        return e.error();
    }
    // The tool replaces the empty file that claimed the name.
    if (exit.reason == ProcessExit::Reason::exited && exit.status == 0 &&
        std::filesystem::is_regular_file(output, ec) && std::filesystem::file_size(output, ec) > 0)
        return PreFreezeSnapshot{target->displayId, output};
    // A failed run may leave the empty file that claimed the name, so it is removed before -42 is
    // returned. A clean exit with a file still empty also ends here, with status 0 in the message.
    removeQuietly(output);
    return Error("Capture", -42, "prefreeze capture failed status=" + exitText(exit));
}

}  // namespace qiro
