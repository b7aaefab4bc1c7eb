/*
 * Sets up text recognition in one call and leaves the making of windows for later.
 * installRecognition builds the service, makes it the shared instance and returns two closures:
 * one registers the page actions, the other builds a result window around the same service.
 * coordinatorOcrWindowCalls does not use that result: its functions ask the coordinator for the
 * window each time they run.
 */
#include "app/RecognitionComposition.h"

#include "core/Dispatch.h"
#include "foundation/AppCoordinatorAccess.h"
#include "foundation/LocalizationService.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "ocr/OCRService.h"
#include "ocr/OCRWindowController.h"
#include "ocr/actions/RecognitionActions.h"
#include "platform/Clipboard.h"
#include "platform/OCRResultView.h"
#include "platform/linux/IcuLocaleNames.h"
#include "platform/linux/LinuxImageCodec.h"
#include "platform/linux/TesseractRecognizer.h"

namespace qiro {

RecognitionServices installRecognition(const HostServices& services, const Environment& env,
                                       std::shared_ptr<UserDefaults> defaults,
                                       std::shared_ptr<NotificationCenter> notifications,
                                       std::shared_ptr<Clipboard> clipboard,
                                       std::shared_ptr<OCRResultViewFactory> views, MainLoop& loop) {
    RecognitionServices out;
    // Read on the recognition queue: the settings store is safe to read from any thread.
    auto interfaceLanguage = [settings = services.settings]() -> std::string {
        // A missing setting, or one that is not a string, gives an empty language instead of an
        // exception from the JSON conversion.
        auto locale = settings->get("locale");
        return locale && locale->is_string() ? locale->get<std::string>() : std::string();
    };
    out.service = std::make_shared<OCRService>(
        std::make_shared<TesseractRecognizer>(TesseractRecognizer::defaultDataFolder(env)),
        std::make_shared<LinuxImageCodec>(), std::make_shared<IcuLocaleNames>(), interfaceLanguage,
        OCRService::steadyClock());
    // The shared instance and the returned service are one object, so both ways of reaching it use
    // the same recognizer.
    OCRService::setShared(out.service);

    RecognitionActionServices actions;
    actions.service = out.service;
    // Worked out at each call, so the folder follows whatever base folder the path service reports
    // at that moment.
    actions.capturesFolder = [paths = services.paths] { return paths->baseDataDir() / "captures"; };
    actions.defaults = defaults;
    actions.events = services.events;
    actions.mainLoop = &loop;
    out.actions = [actions](ActionRouter& router) { registerRecognitionActions(router, actions); };

    // The closure may run long after installRecognition has returned, so it copies its pointers;
    // the loop is held by reference and must outlive it.
    out.makeWindow = [service = out.service, localization = services.localization, defaults, events = services.events,
                      notifications, clipboard, views,
                      &loop](std::shared_ptr<WindowFactory> windows, std::shared_ptr<Application> application) {
        OCRWindowController::Services s;
        s.windows = std::move(windows);
        s.views = views;
        s.localization = localization;
        s.defaults = defaults;
        s.events = events;
        s.notifications = notifications;
        s.mainLoop = &loop;
        // A missing clipboard makes the copy report false instead of calling through a null
        // pointer.
        s.copyText = [clipboard](const std::string& text) { return clipboard && clipboard->writeText(text); };
        s.loadCapabilities = OCRWindowController::capabilitiesFrom(service);
        s.recognizeImage = OCRWindowController::recognizerFrom(service);
        s.presentWindow = OCRWindowController::presenterFor(std::move(application));
        return OCRWindowController::create(std::move(s));
    };
    return out;
}

OcrWindowCalls coordinatorOcrWindowCalls() {
    OcrWindowCalls calls;
    calls.suspendForCapture = [] {
        auto window = AppCoordinatorAccess::shared().ocrWindow();
        // Without a window there is nothing to suspend, and the answer is false.
        return window && window->suspendForCapture();
    };
    calls.show = [](const OCRSelection& selection) {
        if (auto window = AppCoordinatorAccess::shared().ocrWindow()) window->show(selection.image);
    };
    calls.showCaptureFailed = [] {
        if (auto window = AppCoordinatorAccess::shared().ocrWindow()) window->showCaptureFailed();
    };
    calls.resumeAfterCapture = [](bool wasVisible) {
        if (auto window = AppCoordinatorAccess::shared().ocrWindow()) window->resumeAfterCapture(wasVisible);
    };
    return calls;
}

}  // namespace qiro
