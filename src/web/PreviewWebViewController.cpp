/*
 * Turns a task's preview page into one image: an off-screen window loads the page, then either a
 * matching ready notification or a timeout triggers a delayed snapshot. make() finishes the page
 * and window before render() adds the observer and the timer. Both triggers meet in
 * snapshotOnce(), where done_ lets the first one through, and pending_ carries the completion to
 * that point. The handlers run on the main loop, so these members need no lock.
 */
#include "web/PreviewWebViewController.h"

#include "core/UrlText.h"
#include "foundation/Logger.h"
#include "web/WebViewController.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qiro {

namespace {
constexpr const char* kCategory = "Preview";

// NaN has to be caught here: the later clamp with std::min would let it through unchanged.
bool usableSide(double v) { return std::isfinite(v) && v > 0; }

std::string sizeText(Size s) {
    std::ostringstream out;
    out << s.width << "x" << s.height;
    return out.str();
}
}  // namespace

// loop_ is kept by reference, so the loop must outlive this object.
PreviewWebViewController::PreviewWebViewController(std::string taskId, Size canvasSize,
                                                   std::shared_ptr<NotificationCenter> notifications, MainLoop& loop)
    : taskId_(std::move(taskId)), canvasSize_(canvasSize), notifications_(std::move(notifications)), loop_(loop) {}

PreviewWebViewController::~PreviewWebViewController() {
    // observer_ is still set only when snapshotOnce() never ran, since that call removes the
    // observer and resets it.
    if (observer_) notifications_->removeObserver(*observer_);
}

std::shared_ptr<PreviewWebViewController> PreviewWebViewController::make(
    std::string taskId, Size canvasSize, std::shared_ptr<WebPlatform> platform,
    std::shared_ptr<NotificationCenter> notifications, MainLoop& loop) {
    if (!platform || !platform->windows || !notifications) {
        throw std::invalid_argument("the preview needs windows and the notification centre");
    }
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<PreviewWebViewController> self(
        new PreviewWebViewController(std::move(taskId), canvasSize, std::move(notifications), loop));
    // Runs once the shared_ptr owns the object, so an exception thrown while building still
    // destroys it.
    self->build(platform);
    return self;
}

void PreviewWebViewController::build(const std::shared_ptr<WebPlatform>& platform) {
    // One bad side replaces both: 0x900 becomes 1600x1200, not 1600x900.
    if (!usableSide(canvasSize_.width) || !usableSide(canvasSize_.height)) canvasSize_ = fallbackCanvas;
    if (canvasSize_.width > maxSide || canvasSize_.height > maxSide) {
        const Size asked = canvasSize_;
        // Each side is clamped on its own, so the proportions may change: 20000x1000 becomes
        // 16384x1000.
        canvasSize_.width = std::min(canvasSize_.width, maxSide);
        canvasSize_.height = std::min(canvasSize_.height, maxSide);
        logWarn(kCategory, "preview canvas clamped taskId=" + toScriptString(taskId_) + " from " + sizeText(asked) +
                               " to " + sizeText(canvasSize_));
    }
    std::optional<ScreenInfo> main;
    if (platform->screens) main = platform->screens->mainScreen();
    double scale = main && usableSide(main->backingScaleFactor) ? main->backingScaleFactor : 1;
    const double longer = std::max(canvasSize_.width, canvasSize_.height);
    // A longer side of 10000 points at scale 2 would need 20000 pixels, so the scale drops to
    // 16384 / 10000 = 1.6384. As the sides are already clamped, this line never lowers the scale
    // below 1.
    if (longer * scale > maxSide) scale = maxSide / longer;
    scale_ = scale;

    WebViewRoute route;
    route.hash = "#/preview";
    route.query = "task_id=" + percentEncode(taskId_, isQueryValueCharacter);
    webViewController_ = std::make_shared<WebViewController>(route, makeWinId(), false, true, platform);
    // A Copy or Save waits for this page: it should not wait for a content process to start as well.
    webViewController_->setPreparedProcess(true);

    WindowChrome chrome;
    chrome.style = WindowStyle::borderless;
    chrome.level = WindowLevel::normal;
    // Nobody sees the renderer: it is never mapped, so it cannot cover the screen, take the focus, show in the
    // task bar or in a capture taken meanwhile.
    chrome.offscreen = true;
    const Point origin = main ? main->visibleFrame.origin : Point{0, 0};
    window_ = platform->windows->makeWindow(WindowKind::window, Rect(origin, canvasSize_), chrome);
    // Loads the page; the ready observer is added in the same main-thread turn as render() by the caller.
    window_->setContentWebView(webViewController_->view());
    window_->setContentSize(canvasSize_);
    window_->setIgnoresMouseEvents(true);
    window_->setAlphaValue(0.01);
    window_->orderFrontRegardless();
    webViewController_->setBridgeWindow(window_);
}

void PreviewWebViewController::render(Completion completion) {
    // Parked in a member because two paths compete for it; the first to reach snapshotOnce() takes
    // it.
    pending_ = std::move(completion);
    // The observer holds the renderer weakly: a strong pointer would form a cycle through
    // notifications_ and keep both alive.
    std::weak_ptr<PreviewWebViewController> weak = weak_from_this();
    // The loop is captured by itself so that the posting thread need not touch the renderer, which
    // may already be gone.
    MainLoop* loop = &loop_;
    // Posted from any thread; handled on the main loop.
    observer_ = notifications_->addObserver(readyNotificationName, [weak, loop](const std::string&, const Json& info) {
        // The payload is copied, since the reference need not outlive the notification call.
        loop->async([weak, info] {
            if (auto self = weak.lock()) self->handleReadyNotification(info);
        });
    });
    // Never cancelled: the done flag makes a late run harmless. It keeps the renderer alive until it fires.
    loop_.after(readyTimeout, [self = shared_from_this()] {
        // Leaves before touching pending_, which the ready path has already moved out.
        if (self->done_) return;
        logWarn(kCategory, "preview ready timeout taskId=" + toScriptString(self->taskId_));
        self->snapshotOnce(std::move(self->pending_));
    });
}

// The notification name is shared by all renderers, so both ids must match; the window id tells
// apart two renderers of the same task. A missing or non-string field is ignored, and the timeout
// remains as the fallback.
void PreviewWebViewController::handleReadyNotification(const Json& info) {
    const auto taskId = info.find("taskId");
    const auto winId = info.find("winId");
    if (taskId == info.end() || !taskId->is_string() || taskId->get<std::string>() != taskId_) return;
    if (winId == info.end() || !winId->is_string() || winId->get<std::string>() != webViewController_->winId()) {
        return;
    }
    // A second match may already be queued when the observer is removed; it then stops at done_ in
    // snapshotOnce().
    snapshotOnce(std::move(pending_));
}

void PreviewWebViewController::snapshotOnce(Completion completion) {
    if (done_) return;
    // Set before the delay, not after the snapshot: with ready at 5.9 s the picture is taken at
    // 6.05 s, and the timeout at 6 s in between must do nothing.
    done_ = true;
    if (observer_) {
        notifications_->removeObserver(*observer_);
        observer_.reset();
    }
    // The strong pointer keeps the renderer alive through the delay; mutable allows the completion
    // to be moved on.
    loop_.after(snapshotDelay, [self = shared_from_this(), completion = std::move(completion)]() mutable {
        self->takeSnapshot(std::move(completion));
    });
}

void PreviewWebViewController::takeSnapshot(Completion completion) {
    auto view = webViewController_->webView();
    // Without a view the completion still gets an error, so the caller is not left waiting.
    if (!view) {
        if (completion) completion(std::nullopt, Error{"Save", -1, "snapshot empty", {}});
        return;
    }
    // The completion holds the renderer until the result is delivered.
    view->takeSnapshot(Rect(0, 0, canvasSize_.width, canvasSize_.height), scale_,
                       [self = shared_from_this(), completion = std::move(completion)](std::optional<Image> image,
                                                                                       std::optional<Error> error) {
                           if (completion) completion(std::move(image), std::move(error));
                       });
}

// Does not cancel a pending render: done_, the observer and the timer stay as they are. The page
// and window pointers also remain set, so the accessors keep working afterwards.
void PreviewWebViewController::tearDown() {
    if (webViewController_) webViewController_->detachBridge();
    if (window_) window_->orderOut();
}

}  // namespace qiro
