#pragma once
// Wires the selection sessions and the capture entry points: the capture coordinator over the page windows (its
// overlays see the capture screens and pointer), the key monitor, the overlay result from every page's bridge, and
// the orchestrator with its window hooks answered by the application coordinator.
#include "app/CaptureComposition.h"
#include "capture/CaptureUiHooks.h"

#include <functional>
#include <memory>

namespace qiro {

class AlertPresenter;
class CaptureCoordinator;
class CaptureOrchestrator;
class EventMonitor;
class MainLoop;
struct BridgeServices;
struct WebPlatform;

// The text-recognition window's part of an OCR capture, given by whoever builds that window. Unset calls act as
// if there were no such window: it was not on screen and shows nothing.
struct OcrWindowCalls {
    std::function<bool()> suspendForCapture;
    std::function<void(const OCRSelection&)> show;
    std::function<void()> showCaptureFailed;
    std::function<void(bool wasVisible)> resumeAfterCapture;
};

// The hooks answered by the installed application coordinator (AppCoordinatorAccess), looked up at every call.
class CoordinatorCaptureUiHooks final : public CaptureUiHooks {
public:
    explicit CoordinatorCaptureUiHooks(OcrWindowCalls ocr = {}) : ocr_(std::move(ocr)) {}
    bool hasCoordinator() override;
    std::shared_ptr<Window> toolbarWindow() override;
    void showToolbar() override;
    void openEditor(const std::string& taskId) override;
    bool ocrSuspendForCapture() override;
    void ocrShow(const OCRSelection& selection) override;
    void ocrShowCaptureFailed() override;
    void ocrResumeAfterCapture(bool wasVisible) override;

private:
    OcrWindowCalls ocr_;
};

struct CaptureSessionServices {
    std::shared_ptr<CaptureCoordinator> coordinator;
    std::shared_ptr<CaptureOrchestrator> orchestrator;
    std::shared_ptr<EventMonitor> monitor;
    std::shared_ptr<CaptureUiHooks> ui;
};

// Builds coordinator and orchestrator, makes them the shared instances and points the bridges' overlay result at
// the coordinator (call before any page exists). `startAccessing` opens the data folder's granted access.
CaptureSessionServices installCaptureSession(const HostServices& services, const CaptureServices& capture,
                                             const std::shared_ptr<WebPlatform>& web, BridgeServices& bridge,
                                             std::shared_ptr<EventMonitor> monitor,
                                             std::shared_ptr<AlertPresenter> alerts,
                                             std::function<void(const std::string&)> startAccessing,
                                             std::shared_ptr<CaptureUiHooks> ui, MainLoop& loop);

}  // namespace qiro
