#pragma once
// The one place where a request for a capture becomes a capture: checks screen-recording access, hides the
// toolbar when asked, reads the capture settings, runs the screenshot tool (screen, window) or a selection session
// (area, all-in-one, OCR), shows the toolbar again and opens the editor on the new task. Also the capture of a hot
// key pressed while a menu is open, opening an image file as a task and reopening the newest capture. Main thread.
#include "capture/CaptureCoordinator.h"
#include "capture/CaptureService.h"
#include "capture/CaptureType.h"
#include "capture/CaptureUiHooks.h"
#include "core/Dispatch.h"
#include "core/SharedInstance.h"

#include <memory>
#include <optional>
#include <string>

namespace qiro {

class AlertPresenter;
class CaptureLibrary;
class LocalizationService;
class ScreenCapturePermission;
class SettingsService;

class CaptureOrchestrator : public SharedInstance<CaptureOrchestrator>,
                            public std::enable_shared_from_this<CaptureOrchestrator> {
public:
    struct Collaborators {
        std::shared_ptr<CaptureCoordinator> coordinator;
        std::shared_ptr<CaptureService> service;
        std::shared_ptr<ScreenCapturePermission> permission;
        std::shared_ptr<const SettingsService> settings;
        std::shared_ptr<CaptureUiHooks> ui;
        std::shared_ptr<CaptureLibrary> library;
        std::shared_ptr<const LocalizationService> localization;
        // Null: alerts are only logged.
        std::shared_ptr<AlertPresenter> alerts;
        MainLoop* loop = nullptr;
    };

    explicit CaptureOrchestrator(Collaborators c);

    // Entry of every screen, window, area and all-in-one capture; the snapshot only goes with area and
    // all-in-one.
    void runCapture(CaptureType type, bool hideToolbarFirst, std::optional<PreFreezeSnapshot> preFreeze = {});
    // An area selection whose image goes to the text-recognition window.
    void runOCRCapture(bool hideToolbarFirst);
    // A screen capture while a menu is open: blocks for the tool's run; the editor opens on a later turn.
    void captureDuringMenuTracking();
    // The image file as a new task, opened in the editor; a file that is missing or does not decode is said in an
    // alert.
    void openLocalImage(const std::string& path);
    // On a later turn: the alert that the file (its path the alert's detail) could not be opened as an image.
    void showUnreadableImageAlert(const std::string& path);
    // The editor on the newest task, or the "No records!" alert.
    void reopenClosedCapture();
    void showScreenCapturePermissionAlert();
    // "open_editor_after_capture" true: yes; else "save_to_clipboard_after_capture" a Bool: its negation; else yes.
    bool shouldOpenEditorAfterCapture() const;

private:
    // Orders a visible toolbar out when asked; true when this request hid it.
    bool hideToolbar(bool hideToolbarFirst);
    void finishCapture(bool toolbarHidden, const std::optional<std::string>& taskId);
    std::optional<bool> boolSetting(const char* key) const;
    bool mute() const;
    bool keepCursor() const;

    Collaborators c_;
    MainLoop& loop_;
};

}  // namespace qiro
