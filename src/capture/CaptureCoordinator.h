#pragma once
// Selection sessions (area, all-in-one, OCR): every display is frozen into a still image by the screenshot tool
// while one hidden overlay per display waits over it; each overlay is revealed as its display is read (the one
// under the pointer first), that one takes the key once every display is read, a local event monitor turns a few
// keys into page events, and the session ends once with the page's result, a failure of set-up, of the overlay
// page or of every OCR freeze, or an Escape that the page holding the keyboard does not answer (stuck in a
// script). Every ending removes the monitor, answers waiting image requests, hides and closes the overlays and
// deletes the session folder. Main thread only; freezes run as child processes.
#include "capture/CaptureDisplays.h"
#include "capture/CaptureService.h"
#include "capture/CaptureType.h"
#include "capture/CaptureUiHooks.h"
#include "core/Dispatch.h"
#include "core/EventSink.h"
#include "core/Json.h"
#include "core/SharedInstance.h"
#include "core/Time.h"
#include "platform/EventMonitor.h"
#include "platform/Screen.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qiro {

class CaptureClipboard;
class CaptureSound;
class InputState;
class OverlayWindowController;
class PathService;
class SettingsService;
class Window;
struct WebPlatform;

// What a session answers its caller.
struct CaptureActionResult {
    bool success = false;
    std::string code;  // failures: "capture_in_progress", "capture_failed", "cancelled"
    bool justCopy = false;
    std::optional<CaptureResult> task;
    std::optional<OCRSelection> ocrSelection;

    static CaptureActionResult failure(std::string code);
    // {"success": false, "code"}, {"success": true, "just_copy", "data": {"task_id", "base_image": {"filename",
    // "filepath", "info": {"width", "height"}}}}, or {"success": true, "ocr_selection": null} (the image does
    // not travel as JSON).
    Json dictionary() const;
};

// One overlay as the key monitor sees it.
struct OverlayPickCandidate {
    uint32_t id = 0;
    Rect frame;
    double alphaValue = 0;
    bool isKeyWindow = false;
};

// The first revealed candidate (alpha above 0.5) holding the pointer, else the first revealed key one, else none.
std::optional<uint32_t> pickOverlayCandidate(const std::vector<OverlayPickCandidate>& candidates, Point pointer);

class CaptureCoordinator : public SharedInstance<CaptureCoordinator>,
                           public std::enable_shared_from_this<CaptureCoordinator> {
public:
    static constexpr Duration kHiddenToolbarWait = millis(80);
    // How long the page holding the keyboard has to answer after Escape before the session ends.
    static constexpr Duration kEscapeFallback = seconds(1);
    // The current display's overlay takes the keys once every display is read (or failed) and every revealed
    // overlay has drawn its first frame, or this long after the first overlay was revealed, whichever comes first:
    // a display whose tool hangs does not keep the person from the keyboard (Escape) for the tool's whole limit.
    static constexpr Duration kTakeKeysLimit = seconds(1);

    struct Collaborators {
        std::shared_ptr<WebPlatform> web;  // the overlays' windows and pages, and the application's window list
        std::shared_ptr<CaptureDisplays> displays;
        std::shared_ptr<const ScreenList> screens;
        std::shared_ptr<const InputState> input;
        std::shared_ptr<EventMonitor> monitor;
        std::shared_ptr<EventSink> events;
        std::shared_ptr<const PathService> paths;
        std::shared_ptr<const SettingsService> settings;
        std::shared_ptr<CaptureService> service;  // writes tasks
        std::shared_ptr<CaptureClipboard> clipboard;
        std::shared_ptr<CaptureSound> sound;
        std::shared_ptr<ImageCodec> codec;
        // Starts access to the data folder before a task is written there.
        std::function<void(const std::string& folder)> startAccessing;
        std::shared_ptr<const WallClock> clock;
        MainLoop* loop = nullptr;
    };
    using Completion = std::function<void(CaptureActionResult)>;

    explicit CaptureCoordinator(Collaborators c);
    ~CaptureCoordinator();
    CaptureCoordinator(const CaptureCoordinator&) = delete;
    CaptureCoordinator& operator=(const CaptureCoordinator&) = delete;

    // Starts a session; `completion` runs once, on the main loop, when it ends. While a session runs the answer
    // is "capture_in_progress" at once (and the given snapshot's file is deleted).
    void start(CaptureType type, bool mute, bool hiddenBeforeCapture, std::optional<PreFreezeSnapshot> preFreeze,
               bool forOCR, Completion completion);
    // The display's still image for its page: at once when frozen (or failed) or without a session, else when its
    // freeze ends or the session does. Nothing without an image or when the display's screen has gone.
    void getDisplayImage(uint32_t displayId, std::function<void(std::optional<Json>)> completion);
    // The page's result from the window that posted it. Only an overlay of the running session may end it.
    void overlayDone(const Json& payload, const std::shared_ptr<Window>& sender);
    // The host is ending: a running session's files (its folder of still images, a staged snapshot) are deleted
    // now, without answering anyone, since nothing runs after the main loop.
    void removeSessionFiles();

    // The local monitor's handler: the event to pass on, or nothing to swallow it.
    std::optional<MonitoredEvent> handleMonitoredEvent(const MonitoredEvent& event);
    std::optional<uint32_t> overlayPickCandidates() const;

    // State (tests and the orchestrator).
    bool isRunning() const { return static_cast<bool>(doneContinuation_); }
    bool forOCR() const { return forOCR_; }
    bool allInOne() const { return allInOne_; }
    bool hasKeyMonitor() const { return keyMonitor_.has_value(); }
    const std::optional<std::filesystem::path>& tempDir() const { return tempDir_; }
    const std::map<uint32_t, std::shared_ptr<OverlayWindowController>>& overlays() const { return overlays_; }
    size_t freezeResultCount() const { return freezeResults_.size(); }
    size_t pendingFreezeRequestCount() const;

private:
    struct FreezeGroup;

    void resetStaleOverlayState();
    void setupOverlays(uint64_t startToken);
    void createOverlaysAndFreeze(uint64_t token, const std::vector<DisplayFrame>& displays);
    void freezeDisplays(const std::shared_ptr<FreezeGroup>& group);
    void copyScreensBehindOverlays(const std::vector<DisplayFrame>& displays);
    void collectFreezeResult(const std::shared_ptr<FreezeGroup>& group, uint32_t id,
                             const CaptureDisplays::FreezeOutcome& outcome);
    // Reveals the display's overlay once its display is read, the current display's first (the others wait for
    // it); then takes the keys when their time has come.
    void revealInOrder(const std::shared_ptr<FreezeGroup>& group, uint32_t id);
    void reveal(const std::shared_ptr<FreezeGroup>& group, uint32_t id);
    // Takes the keys once every display is read and every revealed overlay has drawn its first frame.
    void takeKeysWhenShown(const std::shared_ptr<FreezeGroup>& group);
    // Makes the current display's overlay key and installs the key monitor, once per session.
    void takeKeys(const std::shared_ptr<FreezeGroup>& group);
    void showOverlays(const std::shared_ptr<FreezeGroup>& group);
    void closeOverlappingOverlays(const std::vector<DisplayFrame>& displays);
    void resumeFreezeWaiters(uint32_t id, const std::optional<std::filesystem::path>& url);
    void installKeyMonitor();
    void overlayPageFailed(uint64_t token, uint32_t id, bool contentProcessEnded, const std::string& description);
    void checkOverlayPageAnswers();
    // The grace after Escape has ended and the answers already on their way have arrived: ends the session unless
    // the page answered.
    void escapeFallbackFired(uint64_t token, MainLoop::TimerId timer);
    std::optional<Json> displayImageRecord(uint32_t id, const std::optional<std::filesystem::path>& url,
                                           bool withImageText) const;
    std::optional<uint32_t> overlayIdOfWindow(const Window* window) const;
    double selectionScale(std::optional<uint32_t> senderDisplay) const;
    CaptureResult saveSelectedImage(const Image& image, double scale);
    void playCaptureSound();

    // The end steps, always together and in this order.
    void endSteps();
    void removeKeyMonitor();
    void failPendingFreezeRequests();
    void closeOverlays();
    void cleanupSession();
    // End steps, then the waiting caller (once) and forOCR cleared.
    void endSession(CaptureActionResult result);

    Collaborators c_;
    MainLoop& loop_;

    std::map<uint32_t, std::shared_ptr<OverlayWindowController>> overlays_;
    // A frozen display's image, or nothing when its freeze failed.
    std::map<uint32_t, std::optional<std::filesystem::path>> freezeResults_;
    std::optional<std::filesystem::path> tempDir_;
    std::optional<uint64_t> sessionToken_;
    std::optional<PreFreezeSnapshot> stagedPreFreeze_;
    // Displays whose overlay shows a copy of the screen taken at the freeze (not the tool's file).
    std::set<uint32_t> screenBackdrops_;
    CaptureType captureType_ = CaptureType::area;
    bool allInOne_ = false;
    bool forOCR_ = false;
    bool mute_ = false;
    bool hiddenBeforeCapture_ = false;
    Completion doneContinuation_;
    std::optional<EventMonitor::Token> keyMonitor_;
    std::map<uint32_t, std::vector<std::function<void(std::optional<std::filesystem::path>)>>> pendingFreezeRequests_;
    MainLoop::TimerId escapeTimer_ = 0;
    uint64_t lastToken_ = 0;
};

}  // namespace qiro
