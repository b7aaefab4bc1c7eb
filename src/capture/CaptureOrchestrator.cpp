/*
 * Routes capture requests to the service or the coordinator and carries each outcome back to the
 * toolbar and the editor. Permission is checked before a window is hidden, so a refusal has
 * nothing to restore. runCapture and runOCRCapture remember whether their own request hid the
 * toolbar and pass that flag into the completion, which shows it again only then. Those
 * completions hold the orchestrator weakly and do nothing once it is gone.
 */
#include "capture/CaptureOrchestrator.h"

#include "capture/CaptureLibrary.h"
#include "capture/ScreenCapturePermission.h"
#include "foundation/LocalizationService.h"
#include "foundation/Logger.h"
#include "foundation/SettingsService.h"
#include "platform/Alert.h"
#include "platform/Window.h"

#include <stdexcept>

namespace qiro {

namespace {
// An error yields no id, so finishCapture can still restore the toolbar while opening no editor.
std::optional<std::string> taskIdOf(const CaptureOutcome<CaptureResult>& outcome) {
    if (auto* result = std::get_if<CaptureResult>(&outcome)) return result->taskId;
    return std::nullopt;
}
}  // namespace

// Settings, alerts and loop may be null: defaults then apply, alerts become log lines and the
// shared main loop is used. The initializer of loop_ reads c_, so c_ must stay declared before it.
CaptureOrchestrator::CaptureOrchestrator(Collaborators c)
    : c_(std::move(c)), loop_(c_.loop ? *c_.loop : MainLoop::shared()) {
    if (!c_.coordinator || !c_.service || !c_.permission || !c_.ui || !c_.library || !c_.localization) {
        throw std::invalid_argument("the capture orchestrator lacks a collaborator");
    }
}

// No settings service, a missing key and a value of another type all give nothing, so a stored 1
// or "true" counts as unset and the caller's default applies.
std::optional<bool> CaptureOrchestrator::boolSetting(const char* key) const {
    if (!c_.settings) return std::nullopt;
    auto v = c_.settings->get(key);
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

// The setting says whether to play a sound while the capture calls take the opposite, so true
// gives false here. An unset key also gives false, which leaves the sound on.
bool CaptureOrchestrator::mute() const {
    auto play = boolSetting("play_sound_when_capture");
    return play ? !*play : false;
}

bool CaptureOrchestrator::keepCursor() const { return boolSetting("keep_cursor_in_screenshots").value_or(false); }

bool CaptureOrchestrator::shouldOpenEditorAfterCapture() const {
    if (boolSetting("open_editor_after_capture") == true) return true;
    // Reached when the editor setting is false or unset, so false alone does not keep the editor
    // closed: with the clipboard setting unset the result is still true, and only a clipboard
    // setting of true makes it false.
    if (auto clipboard = boolSetting("save_to_clipboard_after_capture")) return !*clipboard;
    return true;
}

// A toolbar that was already hidden gives false, so the end of the capture does not bring up one
// the user had closed.
bool CaptureOrchestrator::hideToolbar(bool hideToolbarFirst) {
    if (!hideToolbarFirst) return false;
    auto window = c_.ui->toolbarWindow();
    if (!window || !window->isVisible()) return false;
    window->orderOut();
    return true;
}

// The editor setting is read here, when the capture ends, so a change made during a long selection
// still counts. The toolbar comes back even when there is no task.
void CaptureOrchestrator::finishCapture(bool toolbarHidden, const std::optional<std::string>& taskId) {
    if (toolbarHidden) c_.ui->showToolbar();
    if (taskId && shouldOpenEditorAfterCapture()) c_.ui->openEditor(*taskId);
}

void CaptureOrchestrator::runCapture(CaptureType type, bool hideToolbarFirst,
                                     std::optional<PreFreezeSnapshot> preFreeze) {
    if (!c_.permission->preflight()) {
        // No session will take over the snapshot on this path, so its file is removed here or it
        // would stay on disk. A failed removal is ignored through the error code.
        if (preFreeze) {
            std::error_code ec;
            std::filesystem::remove(preFreeze->url, ec);
        }
        showScreenCapturePermissionAlert();
        return;
    }
    const bool toolbarHidden = hideToolbar(hideToolbarFirst);
    std::weak_ptr<CaptureOrchestrator> weak = weak_from_this();
    // One completion serves all capture types. It copies toolbarHidden, since it may run long
    // after runCapture has returned.
    auto done = [weak, toolbarHidden](std::optional<std::string> taskId) {
        if (auto self = weak.lock()) self->finishCapture(toolbarHidden, taskId);
    };
    switch (type) {
        case CaptureType::screen:
            c_.service->captureScreen({CaptureType::screen, mute(), keepCursor()},
                                      [done](CaptureOutcome<CaptureResult> outcome) { done(taskIdOf(outcome)); });
            return;
        case CaptureType::window:
            c_.service->captureWindow(mute(),
                                      [done](CaptureOutcome<CaptureResult> outcome) { done(taskIdOf(outcome)); });
            return;
        case CaptureType::area:
        case CaptureType::allInOne:
            // The snapshot is moved to the coordinator, so preFreeze must not be used after this
            // call.
            c_.coordinator->start(type, mute(), toolbarHidden, std::move(preFreeze), false,
                                  [done](CaptureActionResult result) {
                                      // A copy-only selection wrote its task but opens no editor.
                                      std::optional<std::string> taskId;
                                      // Whichever condition fails, done still runs without an id,
                                      // so the toolbar is restored.
                                      if (result.success && result.task && !result.justCopy) {
                                          taskId = result.task->taskId;
                                      }
                                      done(taskId);
                                  });
            return;
    }
}

void CaptureOrchestrator::runOCRCapture(bool hideToolbarFirst) {
    // Comes first so that a second request leaves the windows of the running session as they are.
    if (c_.coordinator->isRunning()) return;
    if (!c_.permission->preflight()) {
        showScreenCapturePermissionAlert();
        return;
    }
    if (!c_.ui->hasCoordinator()) return;
    // Kept apart from toolbarHidden because each is undone separately. With the toolbar left alone
    // and the recognition window visible, the coordinator receives true, but the completion shows
    // no toolbar and passes true to ocrResumeAfterCapture.
    const bool ocrWasVisible = c_.ui->ocrSuspendForCapture();
    const bool toolbarHidden = hideToolbar(hideToolbarFirst);
    std::weak_ptr<CaptureOrchestrator> weak = weak_from_this();
    c_.coordinator->start(CaptureType::area, mute(), toolbarHidden || ocrWasVisible, std::nullopt, true,
                          [weak, toolbarHidden, ocrWasVisible](CaptureActionResult result) {
                              auto self = weak.lock();
                              if (!self) return;
                              if (toolbarHidden) self->c_.ui->showToolbar();
                              // One of three endings follows: a selection is shown, the code
                              // "capture_failed" is reported, and everything else resumes the
                              // earlier state. That last branch also takes a success that carries
                              // no selection.
                              if (result.success && result.ocrSelection) {
                                  self->c_.ui->ocrShow(*result.ocrSelection);
                              } else if (!result.success && result.code == "capture_failed") {
                                  self->c_.ui->ocrShowCaptureFailed();
                              } else {
                                  self->c_.ui->ocrResumeAfterCapture(ocrWasVisible);
                              }
                          });
}

void CaptureOrchestrator::captureDuringMenuTracking() {
    std::weak_ptr<CaptureOrchestrator> weak = weak_from_this();
    if (!c_.permission->preflight()) {
        // The alert waits for a later turn of the loop, so it does not open inside the menu's
        // tracking.
        loop_.async([weak] {
            if (auto self = weak.lock()) self->showScreenCapturePermissionAlert();
        });
        return;
    }
    // The outcome is ready when this call returns, so the screen is taken with the menu still
    // open. No toolbar is hidden on this path, hence none is restored.
    auto outcome = c_.service->captureScreenImmediately({CaptureType::screen, mute(), keepCursor()});
    if (auto* error = std::get_if<Error>(&outcome)) {
        logWarn("CaptureOrchestrator", "menu tracking screen capture failed: " + error->description);
        return;
    }
    // The id is copied out because the outcome is a local that is gone when the editor opens.
    const std::string taskId = std::get<CaptureResult>(outcome).taskId;
    loop_.async([weak, taskId] {
        auto self = weak.lock();
        if (self && self->shouldOpenEditorAfterCapture()) self->c_.ui->openEditor(taskId);
    });
}

void CaptureOrchestrator::openLocalImage(const std::string& path) {
    std::weak_ptr<CaptureOrchestrator> weak = weak_from_this();
    // An opened file goes to the editor whatever the after-capture settings say; without an id
    // nothing opens.
    c_.service->openFromFile(
        path,
        [weak](std::optional<std::string> taskId) {
            auto self = weak.lock();
            if (self && taskId) self->c_.ui->openEditor(*taskId);
        },
        [this, path] { showUnreadableImageAlert(path); });
}

void CaptureOrchestrator::showUnreadableImageAlert(const std::string& path) {
    if (!c_.alerts) return;  // the capture service has logged it
    std::weak_ptr<CaptureOrchestrator> weak = weak_from_this();
    loop_.async([weak, path] {
        auto self = weak.lock();
        if (!self) return;
        AlertRequest request;
        request.style = AlertStyle::warning;
        request.messageText = self->c_.localization->t("open_image_failed");
        request.informativeText = path;
        self->c_.alerts->present(request, [](int) {});
    });
}

void CaptureOrchestrator::reopenClosedCapture() {
    // Records come newest first, so the front one is the task to reopen. The after-capture
    // settings play no part here.
    const auto records = c_.library->loadRecords();
    if (!records.empty()) {
        c_.ui->openEditor(records.front().taskId);
        return;
    }
    AlertRequest request;
    request.style = AlertStyle::informational;
    request.messageText = c_.localization->t("no_records");
    if (!c_.alerts) {
        logInfo("CaptureOrchestrator", "no records to reopen");
        return;
    }
    c_.alerts->present(request, [](int) {});
}

void CaptureOrchestrator::showScreenCapturePermissionAlert() {
    AlertRequest request;
    request.style = AlertStyle::warning;
    request.messageText = c_.localization->t("screen_capture_permission_title");
    request.informativeText = c_.localization->t("screen_capture_permission_detail");
    request.buttons = {c_.localization->t("screen_capture_permission_open_settings"), c_.localization->t("cancel")};
    if (!c_.alerts) {
        logWarn("CaptureOrchestrator", "screen capture access is not granted");
        return;
    }
    // The button handler holds the permission object rather than the orchestrator, so the answer
    // still works if the orchestrator goes first. Button 0 is the first entry of request.buttons,
    // the one that opens the settings; other values do nothing.
    auto permission = c_.permission;
    c_.alerts->present(request, [permission](int button) {
        if (button == 0) permission->openSystemSettings();
    });
}

}  // namespace qiro
