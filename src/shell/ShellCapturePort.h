#pragma once
// What the desktop shell asks of screen capture and the capture library: the capture orchestrator's entry points,
// the pre-freeze snapshot and the access preflight, the clipboard functions and whether any capture exists. One
// port, so that the order of every call the shell makes can be observed in one place. Main thread.
#include "capture/CaptureService.h"
#include "capture/CaptureType.h"

#include <functional>
#include <optional>
#include <string>

namespace qiro {

class ShellCapturePort {
public:
    virtual ~ShellCapturePort() = default;
    // Starts a capture (asynchronous on the main loop); hides a visible toolbar first when asked.
    virtual void runCapture(CaptureType type, bool hideToolbarFirst, std::optional<PreFreezeSnapshot> preFreeze) = 0;
    virtual void runOCRCapture(bool hideToolbarFirst) = 0;
    // The screen capture started while a menu is still open (synchronous).
    virtual void captureDuringMenuTracking() = 0;
    // Opens the image file as a new task in the editor.
    virtual void openLocalImage(const std::string& path) = 0;
    virtual void reopenClosedCapture() = 0;
    virtual CaptureOutcome<PreFreezeSnapshot> capturePreFreezeSnapshot() = 0;
    // Screen-recording access, without asking.
    virtual bool screenCaptureAccessGranted() = 0;
    virtual bool clipboardHasImage() = 0;
    // The clipboard's image file, or the image written to a temporary file; nothing (and "no_image_in_clipboard"
    // to the pages) without an image.
    virtual std::optional<std::string> saveClipboardImageToTempFile() = 0;
    // Whether the captures folder holds any task.
    virtual bool hasAnyCapture() = 0;
};

// The port over plain functions, for the composition root: a function left empty does nothing (a question
// answers false or nothing; the snapshot fails).
class FunctionShellCapturePort final : public ShellCapturePort {
public:
    struct Functions {
        std::function<void(CaptureType, bool, std::optional<PreFreezeSnapshot>)> runCapture;
        std::function<void(bool)> runOCRCapture;
        std::function<void()> captureDuringMenuTracking;
        std::function<void(const std::string&)> openLocalImage;
        std::function<void()> reopenClosedCapture;
        std::function<CaptureOutcome<PreFreezeSnapshot>()> capturePreFreezeSnapshot;
        std::function<bool()> screenCaptureAccessGranted;
        std::function<bool()> clipboardHasImage;
        std::function<std::optional<std::string>()> saveClipboardImageToTempFile;
        std::function<bool()> hasAnyCapture;
    };
    explicit FunctionShellCapturePort(Functions f) : f_(std::move(f)) {}

    void runCapture(CaptureType type, bool hide, std::optional<PreFreezeSnapshot> preFreeze) override;
    void runOCRCapture(bool hide) override;
    void captureDuringMenuTracking() override;
    void openLocalImage(const std::string& path) override;
    void reopenClosedCapture() override;
    CaptureOutcome<PreFreezeSnapshot> capturePreFreezeSnapshot() override;
    bool screenCaptureAccessGranted() override;
    bool clipboardHasImage() override;
    std::optional<std::string> saveClipboardImageToTempFile() override;
    bool hasAnyCapture() override;

private:
    Functions f_;
};

}  // namespace qiro
