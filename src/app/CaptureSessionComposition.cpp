/*
 * Assembles a capture session and answers its window requests through the application coordinator.
 * installCaptureSession gives the overlays their own copy of the web platform, builds the capture
 * coordinator first because the orchestrator is handed it, then routes the bridge's overlay result
 * to that coordinator and publishes both objects as shared instances. The hooks hold no window
 * themselves: toolbar and editor requests look up the coordinator on each call, while
 * text-recognition requests go to optional callbacks.
 */
#include "app/CaptureSessionComposition.h"

#include "bridge/AgentBridge.h"
#include "capture/CaptureCoordinator.h"
#include "capture/CaptureOrchestrator.h"
#include "capture/CaptureService.h"
#include "foundation/AppCoordinatorAccess.h"
#include "foundation/LocalizationService.h"
#include "platform/Window.h"
#include "web/ToolbarWindowHosting.h"
#include "web/WebPlatform.h"

namespace qiro {

// Asks sharedIfInstalled, which can answer null, so callers can test for a coordinator before one
// is installed.
bool CoordinatorCaptureUiHooks::hasCoordinator() { return AppCoordinatorAccess::sharedIfInstalled() != nullptr; }

std::shared_ptr<Window> CoordinatorCaptureUiHooks::toolbarWindow() {
    auto toolbar = AppCoordinatorAccess::shared().toolbarWindow();
    return toolbar ? toolbar->window() : nullptr;
}

void CoordinatorCaptureUiHooks::showToolbar() { AppCoordinatorAccess::shared().showToolbar(); }

void CoordinatorCaptureUiHooks::openEditor(const std::string& taskId) {
    AppCoordinatorAccess::shared().openEditor(taskId);
}

bool CoordinatorCaptureUiHooks::ocrSuspendForCapture() {
    // With no callback the answer is false, the same value a window that was not on screen would
    // give to ocrResumeAfterCapture later.
    return ocr_.suspendForCapture ? ocr_.suspendForCapture() : false;
}

void CoordinatorCaptureUiHooks::ocrShow(const OCRSelection& selection) {
    if (ocr_.show) ocr_.show(selection);
}

void CoordinatorCaptureUiHooks::ocrShowCaptureFailed() {
    if (ocr_.showCaptureFailed) ocr_.showCaptureFailed();
}

void CoordinatorCaptureUiHooks::ocrResumeAfterCapture(bool wasVisible) {
    if (ocr_.resumeAfterCapture) ocr_.resumeAfterCapture(wasVisible);
}

CaptureSessionServices installCaptureSession(const HostServices& services, const CaptureServices& capture,
                                             const std::shared_ptr<WebPlatform>& web, BridgeServices& bridge,
                                             std::shared_ptr<EventMonitor> monitor,
                                             std::shared_ptr<AlertPresenter> alerts,
                                             std::function<void(const std::string&)> startAccessing,
                                             std::shared_ptr<CaptureUiHooks> ui, MainLoop& loop) {
    // The overlays cover the displays capture sees and take the pointer from the same place.
    auto overlayWeb = std::make_shared<WebPlatform>(*web);
    // These two replacements touch only the copy, so the pages using `web` keep their own screens
    // and input.
    overlayWeb->screens = capture.screens;
    overlayWeb->input = capture.input;

    CaptureSessionServices out;
    // Both parameters are emptied here; the collaborators below must therefore read them from
    // `out`.
    out.monitor = std::move(monitor);
    out.ui = std::move(ui);
    CaptureCoordinator::Collaborators c;
    c.web = overlayWeb;
    c.displays = capture.displays;
    c.screens = capture.screens;
    c.input = capture.input;
    c.monitor = out.monitor;
    c.events = services.events;
    c.paths = services.paths;
    c.settings = services.settings;
    c.service = capture.service;
    c.clipboard = capture.clipboard;
    c.sound = capture.sound;
    c.codec = capture.codec;
    c.startAccessing = std::move(startAccessing);
    c.clock = capture.clock;
    c.loop = &loop;
    out.coordinator = std::make_shared<CaptureCoordinator>(std::move(c));

    CaptureOrchestrator::Collaborators o;
    o.coordinator = out.coordinator;
    o.service = capture.service;
    o.permission = capture.permission;
    o.settings = services.settings;
    o.ui = out.ui;
    // Taken from the service's own collaborators so that orchestrator and service work on the same
    // library; `capture.service` must not be null.
    o.library = capture.service->collaborators().library;
    o.localization = services.localization;
    o.alerts = std::move(alerts);
    o.loop = &loop;
    out.orchestrator = std::make_shared<CaptureOrchestrator>(std::move(o));

    // The bridge callback holds the coordinator weakly, so it does not extend its life, and a
    // result arriving after the coordinator is gone is dropped.
    std::weak_ptr<CaptureCoordinator> weak = out.coordinator;
    bridge.overlayDone = [weak](const Json& payload, const std::shared_ptr<Window>& sender) {
        if (auto coordinator = weak.lock()) coordinator->overlayDone(payload, sender);
    };
    CaptureCoordinator::setShared(out.coordinator);
    CaptureOrchestrator::setShared(out.orchestrator);
    return out;
}

}  // namespace qiro
