#pragma once
// Renders one capture task into pixels: opens the front-end's preview page for the task in a window nobody sees,
// waits for the page to report that it has drawn the task (or 6 s), and takes a snapshot of the page. One object
// per render, created and driven on the main thread; the caller tears it down after the snapshot.
#include "core/Dispatch.h"
#include "core/Error.h"
#include "core/Json.h"
#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/NotificationCenter.h"
#include "web/WebPlatform.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class WebViewController;

class PreviewWebViewController final : public std::enable_shared_from_this<PreviewWebViewController> {
public:
    static constexpr const char* readyNotificationName = "qiro.preview.ready";
    static constexpr Duration readyTimeout = std::chrono::seconds(6);
    static constexpr Duration snapshotDelay = std::chrono::milliseconds(150);
    // No side of the canvas (points) nor of the snapshot bitmap (pixels) goes beyond this.
    static constexpr double maxSide = 16384;
    // Used when the given canvas is not a finite positive size.
    static constexpr Size fallbackCanvas{1600, 1200};

    using Completion = std::function<void(std::optional<Image>, std::optional<Error>)>;

    // Main thread. Builds the page (route "#/preview", query "task_id=<id>" percent-encoded, a fresh window id,
    // transparent) and its invisible window at the origin of the main screen's visible frame, and shows it.
    // A side above maxSide is clamped (with a warning); the snapshot scale is the main screen's backing scale (1
    // without one), lowered so that no bitmap side passes maxSide pixels.
    static std::shared_ptr<PreviewWebViewController> make(std::string taskId, Size canvasSize,
                                                          std::shared_ptr<WebPlatform> platform,
                                                          std::shared_ptr<NotificationCenter> notifications,
                                                          MainLoop& loop);
    ~PreviewWebViewController();

    // Main thread. The completion receives the snapshot or the error exactly once, on the main thread: 0.15 s
    // after the page reported ready with this renderer's task id and window id, or 6.15 s after the call.
    void render(Completion completion);
    // Main thread: detaches the page's bridge and orders the window out.
    void tearDown();

    const std::string& taskId() const { return taskId_; }
    Size canvasSize() const { return canvasSize_; }
    double snapshotScale() const { return scale_; }
    const std::shared_ptr<Window>& window() const { return window_; }
    const std::shared_ptr<WebViewController>& webViewController() const { return webViewController_; }

private:
    PreviewWebViewController(std::string taskId, Size canvasSize, std::shared_ptr<NotificationCenter> notifications,
                             MainLoop& loop);
    void build(const std::shared_ptr<WebPlatform>& platform);
    void handleReadyNotification(const Json& userInfo);
    void snapshotOnce(Completion completion);
    void takeSnapshot(Completion completion);

    const std::string taskId_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<WebViewController> webViewController_;
    Size canvasSize_;
    double scale_ = 1;
    std::shared_ptr<NotificationCenter> notifications_;
    MainLoop& loop_;
    // Main thread only.
    bool done_ = false;
    std::optional<NotificationCenter::ObserverId> observer_;
    Completion pending_;
};

}  // namespace qiro
