/*
 * Forwards each port call to the std::function stored for it and supplies a fallback when that
 * function is empty. Actions fall back to a debug log line, questions to false or nullopt, and the
 * snapshot to an error. No state is kept besides the functions themselves.
 */
#include "shell/ShellCapturePort.h"

#include "foundation/Logger.h"

namespace qiro {

namespace {
void notWired(const char* what) { logDebug("Hotkey", std::string("no capture entry point for ") + what); }
}  // namespace

void FunctionShellCapturePort::runCapture(CaptureType type, bool hide, std::optional<PreFreezeSnapshot> preFreeze) {
    // Returning the void call leaves the method before the log line below; the other actions
    // follow the same pattern. The snapshot is moved on, not copied.
    if (f_.runCapture) return f_.runCapture(type, hide, std::move(preFreeze));
    notWired("runCapture");
}
void FunctionShellCapturePort::runOCRCapture(bool hide) {
    if (f_.runOCRCapture) return f_.runOCRCapture(hide);
    notWired("runOCRCapture");
}
void FunctionShellCapturePort::captureDuringMenuTracking() {
    if (f_.captureDuringMenuTracking) return f_.captureDuringMenuTracking();
    notWired("captureDuringMenuTracking");
}
void FunctionShellCapturePort::openLocalImage(const std::string& path) {
    if (f_.openLocalImage) return f_.openLocalImage(path);
    notWired("openLocalImage");
}
void FunctionShellCapturePort::reopenClosedCapture() {
    if (f_.reopenClosedCapture) return f_.reopenClosedCapture();
    notWired("reopenClosedCapture");
}
CaptureOutcome<PreFreezeSnapshot> FunctionShellCapturePort::capturePreFreezeSnapshot() {
    if (f_.capturePreFreezeSnapshot) return f_.capturePreFreezeSnapshot();
    // The caller receives a failed outcome, not an exception, so it has to check the result before
    // using a snapshot.
    return Error("Capture", -1, "no pre-freeze snapshot available");
}
bool FunctionShellCapturePort::screenCaptureAccessGranted() {
    // The test before && matters because calling an empty std::function throws
    // std::bad_function_call. A caller cannot tell a missing function from a real "no".
    return f_.screenCaptureAccessGranted && f_.screenCaptureAccessGranted();
}
bool FunctionShellCapturePort::clipboardHasImage() { return f_.clipboardHasImage && f_.clipboardHasImage(); }
std::optional<std::string> FunctionShellCapturePort::saveClipboardImageToTempFile() {
    if (f_.saveClipboardImageToTempFile) return f_.saveClipboardImageToTempFile();
    return std::nullopt;
}
bool FunctionShellCapturePort::hasAnyCapture() { return f_.hasAnyCapture && f_.hasAnyCapture(); }

}  // namespace qiro
