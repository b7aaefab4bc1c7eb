// The overlay page's result and the key and mouse monitor of a session.
#include "capture/CaptureClipboard.h"
#include "capture/CaptureCoordinator.h"
#include "capture/CaptureSound.h"
#include "capture/OverlayResult.h"
#include "capture/OverlayWindowController.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/WebView.h"
#include "platform/Window.h"
#include "web/WebViewController.h"

namespace qiro {

namespace {
constexpr const char* kCategory = "CaptureCoord";
const Json kNativeConfigs = Json{{"win_id", "__native__"}};
}  // namespace

std::optional<uint32_t> CaptureCoordinator::overlayIdOfWindow(const Window* window) const {
    if (!window) return std::nullopt;
    for (const auto& [id, controller] : overlays_)
        if (controller->window().get() == window) return id;
    return std::nullopt;
}

void CaptureCoordinator::overlayDone(const Json& payload, const std::shared_ptr<Window>& sender) {
    if (!doneContinuation_) return;
    // Only an overlay of this session may end it; a message without its window cannot be placed and is ignored.
    const auto senderDisplay = overlayIdOfWindow(sender.get());
    if (!senderDisplay) return;
    const auto parsed = parseOverlayDonePayload(payload);
    if (!parsed) {
        logWarn(kCategory, "overlay done bad payload");
        endSession(CaptureActionResult::failure("capture_failed"));
        return;
    }
    if (parsed->base64.empty()) {
        logDebug(kCategory, "overlay done with empty base64 → cancel");
        endSession(CaptureActionResult::failure("cancelled"));
        return;
    }
    if (!mute_) playCaptureSound();
    try {
        Image image = decodeBase64Image(parsed->base64, *c_.codec);
        const double scale = selectionScale(senderDisplay);
        if (forOCR_) {
            CaptureActionResult result;
            result.success = true;
            result.ocrSelection = OCRSelection{std::move(image), scale};
            endSession(std::move(result));
            return;
        }
        const CaptureResult saved = saveSelectedImage(image, scale);
        bool copy = parsed->justCopy;
        if (!copy && c_.settings) {
            auto setting = c_.settings->get("save_to_clipboard_after_capture");
            copy = setting && setting->is_boolean() && setting->get<bool>();
        }
        if (copy && !c_.clipboard->copyImageFileToClipboard(saved.basePngPath)) {
            logWarn(kCategory, "automatic clipboard copy failed taskId=" + saved.taskId);
        }
        c_.events->emit("new_task_added", Json::array({Json{{"task_id", saved.taskId}}}), kNativeConfigs);
        CaptureActionResult result;
        result.success = true;
        result.task = saved;
        result.justCopy = parsed->justCopy;
        endSession(std::move(result));
    } catch (const ErrorException& e) {
        logWarn(kCategory, "process selected image failed: " + e.error().description);
        endSession(CaptureActionResult::failure("capture_failed"));
    }
}

double CaptureCoordinator::selectionScale(std::optional<uint32_t> senderDisplay) const {
    // An area lies on the display it was selected on; an all-in-one selection spans displays and keeps the main
    // screen's scale.
    if (!allInOne_ && senderDisplay) {
        if (auto screen = c_.displays->screenForDisplayId(*senderDisplay)) return screen->backingScaleFactor;
    }
    if (auto main = c_.screens->mainScreen()) return main->backingScaleFactor;
    return 2.0;
}

CaptureResult CaptureCoordinator::saveSelectedImage(const Image& image, double scale) {
    const auto dataDir = c_.paths->baseDataDir();
    if (c_.startAccessing) c_.startAccessing(dataDir.string());
    return c_.service->writeTask(image, dataDir, scale);
}

void CaptureCoordinator::playCaptureSound() { c_.sound->play(captureSoundRegionArgument(*c_.screens, *c_.input)); }

// ---------------------------------------------------------------------------------------------------------------
// Key and mouse monitor

void CaptureCoordinator::installKeyMonitor() {
    std::weak_ptr<CaptureCoordinator> weak = weak_from_this();
    keyMonitor_ = c_.monitor->addLocalMonitor(EventMask::keyDown | EventMask::mouseMoved,
                                              [weak](const MonitoredEvent& event) -> std::optional<MonitoredEvent> {
                                                  auto self = weak.lock();
                                                  if (!self) return event;
                                                  return self->handleMonitoredEvent(event);
                                              });
}

std::optional<uint32_t> pickOverlayCandidate(const std::vector<OverlayPickCandidate>& candidates, Point pointer) {
    for (const auto& c : candidates)
        if (c.alphaValue > 0.5 && c.frame.contains(pointer)) return c.id;
    for (const auto& c : candidates)
        if (c.alphaValue > 0.5 && c.isKeyWindow) return c.id;
    return std::nullopt;
}

std::optional<uint32_t> CaptureCoordinator::overlayPickCandidates() const {
    std::vector<OverlayPickCandidate> candidates;
    for (const auto& [id, controller] : overlays_) {
        const auto& w = controller->window();
        if (!w) continue;
        candidates.push_back({id, w->frame(), w->alphaValue(), w->isKeyWindow()});
    }
    return pickOverlayCandidate(candidates, c_.input->mouseLocation());
}

std::optional<MonitoredEvent> CaptureCoordinator::handleMonitoredEvent(const MonitoredEvent& event) {
    if (event.type == MonitoredEventType::mouseMoved) {
        const Point pointer = c_.input->mouseLocation();
        for (const auto& [id, controller] : overlays_) {
            const auto& w = controller->window();
            if (!w || w->alphaValue() <= 0.5 || !w->frame().contains(pointer)) continue;
            if (w->isKeyWindow()) continue;
            w->makeKeyAndOrderFront();
            break;
        }
        return event;
    }
    auto emit = [&](const char* name, Json args) { c_.events->emit(name, std::move(args), kNativeConfigs); };
    switch (event.keyCode) {
        case KeyCode::a:
            if (!allInOne_) return event;
            emit("overlay_on_key_a", Json::array());
            return std::nullopt;
        case KeyCode::s:
            if (!allInOne_) return event;
            if (auto id = overlayPickCandidates()) emit("overlay_on_key_s", Json::array({Json{{"display_id", *id}}}));
            return std::nullopt;
        case KeyCode::w:
            if (!allInOne_) return event;
            emit("overlay_on_key_w", Json::array());
            return std::nullopt;
        case KeyCode::returnKey:
        case KeyCode::keypadEnter:
            emit((event.modifierFlags & ModifierKey::command) ? "overlay_on_meta_enter" : "overlay_on_enter",
                 Json::array());
            return std::nullopt;
        case KeyCode::escape: {
            emit("overlay_on_esc", Json::array());
            checkOverlayPageAnswers();
            return std::nullopt;
        }
        default: return event;
    }
}

// The page decides what Escape does (it may clear its selection first) and ends the session itself; the host
// never ends a live one. A page stuck in a script would leave the person behind a frozen full-screen overlay that
// holds the keyboard: the page holding the keyboard (the key overlay's, else every revealed one) is asked to run
// an empty script, and when it has not within 1 s the session ends as "cancelled".
void CaptureCoordinator::checkOverlayPageAnswers() {
    if (!sessionToken_ || !doneContinuation_ || escapeTimer_) return;
    std::vector<std::shared_ptr<WebView>> keyPages, revealedPages;
    for (const auto& [id, controller] : overlays_) {
        const auto& w = controller->window();
        const auto& page = controller->webViewController();
        if (!w || !page || !page->webView() || w->alphaValue() <= 0.5) continue;
        revealedPages.push_back(page->webView());
        if (w->isKeyWindow()) keyPages.push_back(page->webView());
    }
    auto& pages = keyPages.empty() ? revealedPages : keyPages;
    if (pages.empty()) return;
    std::weak_ptr<CaptureCoordinator> weak = weak_from_this();
    const uint64_t token = *sessionToken_;
    const MainLoop::TimerId timer = loop_.after(kEscapeFallback, [weak, token] {
        auto self = weak.lock();
        if (!self) return;
        // An answer already on its way may be a task queued on the loop: a page's answer reaches the host through
        // two turns of the loop, and a host that was busy runs its due timers before the tasks queued meanwhile.
        // The ending waits behind those tasks, and an answer among them keeps the session. The timer's id still
        // names this check.
        self->loop_.async([weak, token, timer = self->escapeTimer_] {
            if (auto self = weak.lock()) self->escapeFallbackFired(token, timer);
        });
    });
    escapeTimer_ = timer;
    auto unanswered = std::make_shared<size_t>(pages.size());
    for (const auto& page : pages) {
        page->evaluateScript("0", [weak, timer, unanswered](bool answered) {
            if (!answered || --*unanswered > 0) return;
            auto self = weak.lock();
            if (!self || self->escapeTimer_ != timer) return;
            self->loop_.cancel(timer);
            self->escapeTimer_ = 0;
        });
    }
}

}  // namespace qiro
