#pragma once
// Wires text recognition: the recognition service over Tesseract, the recognition group of page actions, and the
// OCR result window the coordinator makes on first use.
#include "app/CaptureSessionComposition.h"
#include "app/HostProcess.h"
#include "bridge/ActionRouter.h"

#include <functional>
#include <memory>

namespace qiro {

class Application;
class Clipboard;
class NotificationCenter;
class OCRResultViewFactory;
class OCRService;
class OCRWindowController;
class UserDefaults;
class WindowFactory;

struct RecognitionServices {
    std::shared_ptr<OCRService> service;
    // The module registry's recognition group.
    ActionRegistrar actions;
    // Builds the OCR result window over the page windows' factory (main thread).
    std::function<std::shared_ptr<OCRWindowController>(std::shared_ptr<WindowFactory>, std::shared_ptr<Application>)>
        makeWindow;
};

// Builds the recognition service and makes it the shared instance; starts nothing. `views` builds the OCR result
// window's controls (the display's).
RecognitionServices installRecognition(const HostServices& services, const Environment& env,
                                       std::shared_ptr<UserDefaults> defaults,
                                       std::shared_ptr<NotificationCenter> notifications,
                                       std::shared_ptr<Clipboard> clipboard,
                                       std::shared_ptr<OCRResultViewFactory> views, MainLoop& loop);

// The capture sessions' four OCR-window calls, answered by the coordinator's OCR window (made on first use).
OcrWindowCalls coordinatorOcrWindowCalls();

}  // namespace qiro
