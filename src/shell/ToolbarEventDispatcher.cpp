/*
 * Maps the name of a broadcast event onto a toolbar action. handleNotice unpacks the notice and
 * moves to the main thread, dispatch compares the name in one if-chain, and applySettings reacts
 * to a list of changed keys. Captures and the image-opening hooks are queued through task, so they
 * begin after dispatch has returned, while the other branches call their target directly. What the
 * window and view must do is reached through the hooks.
 */
#include "shell/ToolbarEventDispatcher.h"

#include "capture/CaptureType.h"
#include "core/PathComponent.h"
#include "foundation/AppCoordinatorAccess.h"
#include "foundation/Logger.h"
#include "shell/ShellCapturePort.h"
#include "web/SettingsWindowController.h"

#include <algorithm>
#include <optional>

namespace qiro {

namespace {

// Calling an empty std::function throws std::bad_function_call, so an unset hook is skipped here.
void run(const std::function<void()>& hook) {
    if (hook) hook();
}

}  // namespace

ToolbarEventDispatcher::ToolbarEventDispatcher(MainLoop& loop, std::shared_ptr<ShellCapturePort> capture, Hooks hooks)
    : loop_(loop), capture_(std::move(capture)), hooks_(std::move(hooks)) {}

void ToolbarEventDispatcher::handleNotice(const Json& userInfo) {
    if (!userInfo.is_object()) return;
    auto event = userInfo.find("event");
    if (event == userInfo.end() || !event->is_string()) return;
    auto argsIt = userInfo.find("args");
    // Missing or non-array args become an empty array, so an event that needs no argument still
    // runs: {"event": "show_toolbar"} is enough.
    Json args = argsIt != userInfo.end() && argsIt->is_array() ? *argsIt : Json::array();
    std::string name = event->get<std::string>();
    if (loop_.isMainThread()) {
        dispatch(name, args);
        return;
    }
    // The weak pointer expires together with the dispatcher, so a queued notice that outlives it
    // is dropped before this is touched. Name and args are owned by the closure because userInfo
    // may be gone by then.
    std::weak_ptr<bool> alive = alive_;
    loop_.async([this, alive, name = std::move(name), args = std::move(args)] {
        if (alive.lock()) dispatch(name, args);
    });
}

// A capture or open row: a new task on the main loop, not awaited; it holds the port, not the dispatcher.
void ToolbarEventDispatcher::task(std::function<void()> body) { loop_.async(std::move(body)); }

void ToolbarEventDispatcher::dispatch(const std::string& event, const Json& args) {
    auto capture = capture_;
    // Points into args and is valid only during this call; anything queued must copy what it
    // needs.
    const Json* first = args.is_array() && !args.empty() ? &args.front() : nullptr;
    auto runCapture = [&](CaptureType type, bool hide) {
        task([capture, type, hide] { capture->runCapture(type, hide, std::nullopt); });
    };
    auto runOCR = [&](bool hide) { task([capture, hide] { capture->runOCRCapture(hide); }); };

    if (event == "show_about") {
        AppCoordinatorAccess::shared().showSettingsTab(SettingsTab::about);
    } else if (event == "reopen_closed_capture") {
        capture->reopenClosedCapture();
    } else if (event == "show_toolbar") {
        run(hooks_.showToolbar);
    } else if (event == "open_history") {
        AppCoordinatorAccess::shared().showHistory();
    } else if (event == "settings_updated") {
        // Expects the changed keys as one nested array: args [["locale"]] passes ["locale"].
        // Without an argument a null value goes in, which applySettings ignores.
        applySettings(first ? *first : Json());
    } else if (event == "to_capture_screen") {
        runCapture(CaptureType::screen, true);
    } else if (event == "to_capture_window") {
        runCapture(CaptureType::window, true);
    } else if (event == "to_capture_area") {
        runCapture(CaptureType::area, true);
    } else if (event == "to_capture_ocr") {
        runOCR(true);
    } else if (event == "capture_screen") {
        runCapture(CaptureType::screen, false);
    } else if (event == "capture_window") {
        runCapture(CaptureType::window, false);
    } else if (event == "capture_area") {
        runCapture(CaptureType::area, false);
    } else if (event == "capture_ocr") {
        runOCR(false);
    } else if (event == "do_capture") {
        // A missing or non-text argument means a screen capture, but a text that names no capture
        // type starts nothing.
        const std::string raw = first && first->is_string() ? first->get<std::string>() : "screen";
        if (auto type = captureTypeFromRawValue(raw)) runCapture(*type, false);
    } else if (event == "open_from_clipboard") {
        auto hook = hooks_.openImageFromClipboard;
        if (hook) task(hook);
    } else if (event == "open_from_file") {
        // With a non-empty id this branch ends at the return below, even when the id is refused,
        // so a bad id does not bring up the file chooser instead.
        if (first && first->is_string() && !first->get<std::string>().empty()) {
            const std::string taskId = first->get<std::string>();
            // The id becomes a folder name: only a single path component opens anything.
            if (isSinglePathComponent(taskId)) {
                AppCoordinatorAccess::shared().openEditor(taskId);
            } else {
                logWarn("Toolbar", "open_from_file ignored invalid task id " + toScriptString(taskId));
            }
            return;
        }
        auto hook = hooks_.openImageFromFile;
        if (hook) task(hook);
    }
}

// All or nothing: the whole array is checked before the first hook runs, so ["locale", 3] changes
// nothing.
void ToolbarEventDispatcher::applySettings(const Json& changedKeys) {
    if (!changedKeys.is_array()) return;
    for (const Json& k : changedKeys) {
        if (!k.is_string()) return;  // not an array of text: nothing happens
    }
    auto has = [&](const char* key) {
        return std::any_of(changedKeys.begin(), changedKeys.end(), [key](const Json& k) { return k == key; });
    };
    if (has("use_small_toolbar")) run(hooks_.applySize);
    if (has("locale")) {
        // The strings must be reloaded first, because the label hook reads them; in the other
        // order the buttons would keep the previous language.
        run(hooks_.reloadLocalization);
        run(hooks_.applyLabels);
    }
}

}  // namespace qiro
