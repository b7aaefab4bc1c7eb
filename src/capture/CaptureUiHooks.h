#pragma once
// What capture asks of the application's windows: the floating toolbar, the editor and the text-recognition
// window. The composition root answers through the application coordinator; with no coordinator every call
// does nothing and the toolbar window is null. Main thread.
#include "platform/Image.h"

#include <memory>
#include <string>

namespace qiro {

class Window;

// The image of an OCR selection, with the scale factor of the display it was selected on.
struct OCRSelection {
    Image image;
    double scaleFactor = 2;
};

class CaptureUiHooks {
public:
    virtual ~CaptureUiHooks() = default;

    // False while no application coordinator exists: the OCR capture then does not start.
    virtual bool hasCoordinator() = 0;
    // The toolbar's window, null while there is none.
    virtual std::shared_ptr<Window> toolbarWindow() = 0;
    virtual void showToolbar() = 0;
    virtual void openEditor(const std::string& taskId) = 0;

    // The text-recognition window around an OCR capture: steps aside before the selection (true when it was on
    // screen), shows the selection and recognizes it, shows that the capture failed, or comes back after a
    // cancelled selection when it was suspended.
    virtual bool ocrSuspendForCapture() = 0;
    virtual void ocrShow(const OCRSelection& selection) = 0;
    virtual void ocrShowCaptureFailed() = 0;
    virtual void ocrResumeAfterCapture(bool wasVisible) = 0;
};

}  // namespace qiro
