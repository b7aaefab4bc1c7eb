#include "capture/CaptureCoordinator.h"

#include "capture/CaptureClipboard.h"
#include "capture/CaptureSound.h"
#include "capture/OverlayResult.h"
#include "capture/OverlayWindowController.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/Window.h"
#include "web/WebPlatform.h"

#include <set>
#include <stdexcept>
#include <utility>

namespace qiro {

namespace fs = std::filesystem;

namespace {
constexpr const char* kCategory = "CaptureCoord";
const Json kNativeConfigs = Json{{"win_id", "__native__"}};

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

Json boundsJson(const Rect& r) {
    return Json{{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
}

bool isOverlayWindow(const Window& window) {
    if (window.chrome().identifier == OverlayWindowController::overlayWindowIdentifier()) return true;
    return dynamic_cast<OverlayWindowController*>(window.controller().get()) != nullptr;
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Results

CaptureActionResult CaptureActionResult::failure(std::string code) {
    CaptureActionResult r;
    r.code = std::move(code);
    return r;
}

Json CaptureActionResult::dictionary() const {
    if (success && ocrSelection) return Json{{"success", true}, {"ocr_selection", nullptr}};
    if (success && task) {
        return Json{{"success", true},
                    {"just_copy", justCopy},
                    {"data",
                     {{"task_id", task->taskId},
                      {"base_image",
                       {{"filename", "capture.png"},
                        {"filepath", task->basePngPath},
                        {"info", {{"width", task->width}, {"height", task->height}}}}}}}};
    }
    return Json{{"success", false}, {"code", code.empty() ? "cancelled" : code}};
}

// The freeze of one session's displays: the reveal rule's state and what is still out.
struct CaptureCoordinator::FreezeGroup {
    uint64_t token = 0;
    std::vector<DisplayFrame> displays;
    uint32_t currentId = 0;
    bool currentRevealed = false;
    std::vector<uint32_t> deferred;
    std::set<uint32_t> revealed;  // the displays read so far, revealed or deferred: each overlay is revealed once
    std::set<uint32_t> shown;     // the revealed overlays, and those of them that have drawn their first frame
    std::set<uint32_t> drawn;
    bool keysTaken = false;
    MainLoop::TimerId keysLimit = 0;  // the bound on taking the keys, from the first reveal
    size_t remaining = 0;
};

CaptureCoordinator::CaptureCoordinator(Collaborators c)
    : c_(std::move(c)), loop_(c_.loop ? *c_.loop : MainLoop::shared()) {
    if (!c_.web || !c_.web->windows || !c_.displays || !c_.screens || !c_.input || !c_.monitor || !c_.events ||
        !c_.paths || !c_.service || !c_.clipboard || !c_.sound || !c_.codec || !c_.clock) {
        throw std::invalid_argument("the capture coordinator lacks a collaborator");
    }
}

CaptureCoordinator::~CaptureCoordinator() {
    if (escapeTimer_) loop_.cancel(escapeTimer_);
    if (keyMonitor_) c_.monitor->removeMonitor(*keyMonitor_);
}

size_t CaptureCoordinator::pendingFreezeRequestCount() const {
    size_t n = 0;
    for (const auto& [id, list] : pendingFreezeRequests_) n += list.size();
    return n;
}

// ---------------------------------------------------------------------------------------------------------------
// Starting

void CaptureCoordinator::start(CaptureType type, bool mute, bool hiddenBeforeCapture,
                               std::optional<PreFreezeSnapshot> preFreeze, bool forOCR, Completion completion) {
    if (doneContinuation_) {
        logWarn(kCategory, std::string("start(") + captureTypeRawValue(type) +
                               ") but capture in progress → return capture_in_progress");
        if (preFreeze) removeQuietly(preFreeze->url);
        completion(CaptureActionResult::failure("capture_in_progress"));
        return;
    }
    resetStaleOverlayState();
    captureType_ = type;
    allInOne_ = type == CaptureType::allInOne;
    forOCR_ = forOCR;
    mute_ = mute;
    hiddenBeforeCapture_ = hiddenBeforeCapture;
    stagedPreFreeze_ = std::move(preFreeze);
    doneContinuation_ = std::move(completion);
    const uint64_t token = ++lastToken_;
    std::weak_ptr<CaptureCoordinator> weak = weak_from_this();
    loop_.async([weak, token] {
        if (auto self = weak.lock()) self->setupOverlays(token);
    });
}

void CaptureCoordinator::resetStaleOverlayState() {
    const bool tracked = !overlays_.empty() || tempDir_ || sessionToken_;
    bool stray = false;
    for (const auto& window : c_.web->windows->listWindows()) {
        if (isOverlayWindow(*window)) {
            stray = true;
            break;
        }
    }
    if (!tracked && !stray) return;
    logWarn(kCategory, "reset stale overlay state tracked=" + std::to_string(overlays_.size()) +
                           " stray=" + (stray ? "true" : "false"));
    endSteps();
}

void CaptureCoordinator::setupOverlays(uint64_t startToken) {
    // A session that ended (or was replaced) before its set-up task ran has nothing to set up.
    if (!doneContinuation_ || startToken != lastToken_) return;
    std::vector<DisplayFrame> displays;
    try {
        displays = c_.displays->enumerateDisplayFrames();
        if (displays.empty()) throw ErrorException(Error("Capture", -43, "no display"));
        const fs::path folder = c_.paths->tmpDir() / ("capture_" + std::to_string(c_.clock->epochMillis()));
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            throw ErrorException(
                Error("POSIX", ec.value(), "could not create " + folder.string() + ": " + ec.message()));
        tempDir_ = folder;
        sessionToken_ = startToken;
    } catch (const ErrorException& e) {
        logWarn(kCategory, "start failed: " + e.error().description);
        endSession(CaptureActionResult::failure("capture_failed"));
        return;
    }
    if (hiddenBeforeCapture_) {
        // The toolbar was just hidden: let it leave the screen before the displays are frozen.
        std::weak_ptr<CaptureCoordinator> weak = weak_from_this();
        loop_.after(kHiddenToolbarWait, [weak, startToken, displays] {
            if (auto self = weak.lock()) self->createOverlaysAndFreeze(startToken, displays);
        });
        return;
    }
    createOverlaysAndFreeze(startToken, displays);
}

void CaptureCoordinator::createOverlaysAndFreeze(uint64_t token, const std::vector<DisplayFrame>& displays) {
    if (sessionToken_ != token) return;
    try {
        const Point pointer = c_.input->mouseLocation();
        const DisplayFrame* current = &displays.front();
        for (const auto& d : displays) {
            if (d.cssBounds.contains(pointer)) {
                current = &d;
                break;
            }
        }
        logDebug(kCategory, std::string("setup overlays type=") + captureTypeRawValue(captureType_) + " displays=" +
                                std::to_string(displays.size()) + " primary=" + std::to_string(current->id));
        std::weak_ptr<CaptureCoordinator> weak = weak_from_this();
        for (size_t idx = 0; idx < displays.size(); ++idx) {
            const auto& d = displays[idx];
            if (overlays_.count(d.id)) {
                logWarn(kCategory, "skip overlay creation for already-tracked display=" + std::to_string(d.id));
                continue;
            }
            auto overlay = BaseWindowController::make<OverlayWindowController>(
                d.id, static_cast<int>(idx), d.id == current->id, captureTypeRawValue(captureType_), true, d.cssBounds,
                forOCR_, c_.web);
            const uint32_t id = d.id;
            overlay->webViewController()->setFailureHandler(
                [weak, token, id](PageFailure failure, const std::string& description) {
                    if (auto self = weak.lock()) {
                        self->overlayPageFailed(token, id, failure == PageFailure::contentProcessEnded, description);
                    }
                });
            overlays_[d.id] = overlay;
            const auto& window = overlay->window();
            window->setAlphaValue(0);
            window->setIgnoresMouseEvents(true);
            window->setFrame(d.cssBounds, false);
            window->orderFrontRegardless();
        }
        // Each tool starts once its overlay holds a copy of the display: the tool puts the pixels it reads into
        // that copy, so the overlay's first frame and the page's image are the same read of the screen. Their
        // answers come on later turns of the loop.
        auto group = std::make_shared<FreezeGroup>();
        group->token = token;
        group->displays = displays;
        group->currentId = current->id;
        group->remaining = displays.size();
        copyScreensBehindOverlays(group->displays);
        freezeDisplays(group);
    } catch (const std::exception& e) {
        logWarn(kCategory, "start failed: " + describeError(e));
        endSession(CaptureActionResult::failure("capture_failed"));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Freezing and revealing

void CaptureCoordinator::freezeDisplays(const std::shared_ptr<FreezeGroup>& group) {
    std::weak_ptr<CaptureCoordinator> weak = weak_from_this();
    MainLoop* loop = &loop_;
    for (const auto& d : group->displays) {
        const uint32_t id = d.id;
        auto deliver = [weak, loop, group, id](CaptureDisplays::FreezeOutcome outcome) {
            loop->async([weak, group, id, outcome = std::move(outcome)] {
                if (auto self = weak.lock()) self->collectFreezeResult(group, id, outcome);
            });
        };
        // The displays without a copy (copyScreensBehindOverlays decided) show their staged snapshot.
        if (!screenBackdrops_.contains(id)) {
            deliver(stagedPreFreeze_->url);
            continue;
        }
        // The overlay is revealed as soon as the tool has read the screen (the screen may change from then on),
        // before its file is written: its first frame is the copy of the display, holding what the tool read.
        auto grabbed = [weak, loop, group, id] {
            loop->async([weak, group, id] {
                auto self = weak.lock();
                if (self && self->sessionToken_ == group->token) self->revealInOrder(group, id);
            });
        };
        std::optional<std::string> copy;
        if (auto overlay = overlays_.find(id); overlay != overlays_.end() && overlay->second->window()) {
            copy = overlay->second->window()->screenCopyName();
        }
        c_.displays->captureFreezeViaScreencapture(d, *tempDir_, deliver, std::move(grabbed), std::move(copy));
    }
}

void CaptureCoordinator::copyScreensBehindOverlays(const std::vector<DisplayFrame>& displays) {
    // Each overlay's still image until its page draws: a copy of its display made where the screen lives (no file
    // to wait for, nothing to decode), which its tool then fills with what it read. A display with a staged
    // snapshot shows that instead.
    for (const auto& d : displays) {
        std::error_code ec;
        if (stagedPreFreeze_ && stagedPreFreeze_->displayId == d.id && fs::exists(stagedPreFreeze_->url, ec)) continue;
        screenBackdrops_.insert(d.id);
        if (auto overlay = overlays_.find(d.id); overlay != overlays_.end() && overlay->second->window()) {
            overlay->second->window()->setBackdropFromScreen();
        }
    }
}

void CaptureCoordinator::collectFreezeResult(const std::shared_ptr<FreezeGroup>& group, uint32_t id,
                                             const CaptureDisplays::FreezeOutcome& outcome) {
    if (sessionToken_ != group->token) {
        // A late image of an earlier session: its folder is gone or going; leave nothing of it behind.
        if (auto* file = std::get_if<fs::path>(&outcome)) {
            if (!stagedPreFreeze_ || stagedPreFreeze_->url != *file) removeQuietly(*file);
        }
        return;
    }
    if (auto* error = std::get_if<Error>(&outcome)) {
        logWarn(kCategory, "freeze failed display=" + std::to_string(id) + ": " + error->description);
        freezeResults_[id] = std::nullopt;
        resumeFreezeWaiters(id, std::nullopt);
        // Revealed at the grab with the screen copy: a display that could not be frozen shows no still image.
        if (group->revealed.contains(id)) {
            if (auto it = overlays_.find(id); it != overlays_.end() && it->second->window()) {
                it->second->window()->setBackdropImage(std::nullopt);
            }
        }
    } else {
        const auto& file = std::get<fs::path>(outcome);
        freezeResults_[id] = file;
        resumeFreezeWaiters(id, file);
        if (auto record = displayImageRecord(id, file, false)) {
            c_.events->emit("overlay_display_image_ready", Json::array({*record}), kNativeConfigs);
        }
    }
    if (sessionToken_ != group->token) return;
    revealInOrder(group, id);
    if (--group->remaining == 0) showOverlays(group);
}

void CaptureCoordinator::revealInOrder(const std::shared_ptr<FreezeGroup>& group, uint32_t id) {
    if (!group->revealed.insert(id).second) return;
    // The current display's overlay first; the others wait for it.
    if (id == group->currentId) {
        group->currentRevealed = true;
        // The keys are the person's within a bound from here, however long another display's tool takes.
        // The timer keeps the group: first frames may still be awaited after the last display was collected.
        std::weak_ptr<CaptureCoordinator> weak = weak_from_this();
        group->keysLimit = loop_.after(kTakeKeysLimit, [weak, group] {
            auto self = weak.lock();
            if (!self) return;
            group->keysLimit = 0;
            if (self->sessionToken_ != group->token || group->keysTaken) return;
            logInfo(kCategory,
                    "keys taken at their limit: " + std::to_string(group->displays.size() - group->remaining) + " of " +
                        std::to_string(group->displays.size()) + " displays frozen");
            self->takeKeys(group);
        });
        reveal(group, id);
        for (uint32_t deferred : group->deferred) reveal(group, deferred);
        group->deferred.clear();
    } else if (group->currentRevealed) {
        reveal(group, id);
    } else {
        group->deferred.push_back(id);
    }
    takeKeysWhenShown(group);
}

void CaptureCoordinator::takeKeysWhenShown(const std::shared_ptr<FreezeGroup>& group) {
    // Only once every display is read: the key window (with it the seat grab) takes the focus from the window that
    // had it, which then redraws as inactive, and a display read after that would keep it so in its still image.
    // And only once every revealed overlay is on the screen: until its first frame, the screen below it (that
    // window among it) still shows.
    if (group->keysTaken || group->revealed.size() != group->displays.size()) return;
    for (uint32_t id : group->shown) {
        if (!group->drawn.contains(id) && overlays_.contains(id)) return;
    }
    takeKeys(group);
}

void CaptureCoordinator::takeKeys(const std::shared_ptr<FreezeGroup>& group) {
    if (group->keysTaken) return;
    group->keysTaken = true;
    if (group->keysLimit) loop_.cancel(std::exchange(group->keysLimit, 0));
    // The current display's overlay, revealed first; one still frozen stays invisible and is never made key.
    if (auto it = overlays_.find(group->currentId); it != overlays_.end() && it->second->window()) {
        it->second->window()->makeKeyAndOrderFront();
    }
    removeKeyMonitor();
    installKeyMonitor();
}

void CaptureCoordinator::reveal(const std::shared_ptr<FreezeGroup>& group, uint32_t id) {
    auto it = overlays_.find(id);
    if (it == overlays_.end() || !it->second->window()) return;
    const auto& window = it->second->window();
    // The still image behind the page from the overlay's first frame on (the page draws its own copy later): the
    // screen copy taken with the freeze, else the staged image; none when the display could not be frozen.
    if (auto frozen = freezeResults_.find(id); frozen != freezeResults_.end()) {
        if (!frozen->second || !screenBackdrops_.contains(id)) window->setBackdropImage(frozen->second);
    }
    window->setIgnoresMouseEvents(false);
    window->setAlphaValue(1.0);
    group->shown.insert(id);
    std::weak_ptr<CaptureCoordinator> weak = weak_from_this();
    std::weak_ptr<FreezeGroup> weakGroup = group;
    window->whenFirstFrameDrawn([weak, weakGroup, id] {
        auto self = weak.lock();
        auto group = weakGroup.lock();
        if (!self || !group || self->sessionToken_ != group->token) return;
        group->drawn.insert(id);
        self->takeKeysWhenShown(group);
    });
}

void CaptureCoordinator::showOverlays(const std::shared_ptr<FreezeGroup>& group) {
    if (sessionToken_ != group->token) return;
    if (forOCR_) {
        bool anyFrozen = false;
        for (const auto& [id, result] : freezeResults_) anyFrozen = anyFrozen || result.has_value();
        if (!anyFrozen) {
            endSession(CaptureActionResult::failure("capture_failed"));
            return;
        }
    }
    closeOverlappingOverlays(group->displays);
    logDebug(kCategory, "overlay windows shown count=" + std::to_string(overlays_.size()));
    if (group->keysTaken) {
        removeKeyMonitor();
        installKeyMonitor();
    } else {
        // An overlay closed above no longer holds the keys back; otherwise takeKeys installs the monitor.
        takeKeysWhenShown(group);
    }
}

void CaptureCoordinator::closeOverlappingOverlays(const std::vector<DisplayFrame>& displays) {
    std::vector<std::pair<uint32_t, Rect>> kept;
    for (const auto& d : displays) {
        auto it = overlays_.find(d.id);
        if (it == overlays_.end() || !it->second->window()) continue;
        const auto window = it->second->window();
        const Rect frame = window->frame();
        bool closed = false;
        for (const auto& [keptId, keptFrame] : kept) {
            if (!framesOverlap(frame, keptFrame)) continue;
            logWarn(kCategory, "post-show overlay overlap: display=" + std::to_string(d.id) +
                                   " actual=" + frameText(frame) + " conflicts with display=" + std::to_string(keptId) +
                                   " frame=" + frameText(keptFrame) + " → closing duplicate");
            auto controller = it->second;  // alive until its window has closed
            overlays_.erase(it);
            window->orderOut();
            window->close();
            closed = true;
            break;
        }
        if (!closed) kept.emplace_back(d.id, frame);
    }
}

void CaptureCoordinator::resumeFreezeWaiters(uint32_t id, const std::optional<fs::path>& url) {
    auto it = pendingFreezeRequests_.find(id);
    if (it == pendingFreezeRequests_.end()) return;
    auto waiters = std::move(it->second);
    pendingFreezeRequests_.erase(it);
    for (auto& waiter : waiters) waiter(url);
}

std::optional<Json> CaptureCoordinator::displayImageRecord(uint32_t id, const std::optional<fs::path>& url,
                                                           bool withImageText) const {
    if (!url) return std::nullopt;
    auto screen = c_.displays->screenForDisplayId(id);
    if (!screen) return std::nullopt;
    Json record{{"display_id", id}, {"image_path", url->string()}, {"bounds", boundsJson(screen->frame)}};
    if (withImageText) record["image_b64"] = "";
    return record;
}

void CaptureCoordinator::getDisplayImage(uint32_t displayId, std::function<void(std::optional<Json>)> completion) {
    if (auto it = freezeResults_.find(displayId); it != freezeResults_.end()) {
        completion(displayImageRecord(displayId, it->second, true));
        return;
    }
    if (!sessionToken_) {
        completion(std::nullopt);
        return;
    }
    std::weak_ptr<CaptureCoordinator> weak = weak_from_this();
    pendingFreezeRequests_[displayId].push_back(
        [weak, displayId, completion = std::move(completion)](std::optional<fs::path> url) {
            auto self = weak.lock();
            completion(self ? self->displayImageRecord(displayId, url, true) : std::nullopt);
        });
}

// ---------------------------------------------------------------------------------------------------------------
// Endings

void CaptureCoordinator::overlayPageFailed(uint64_t token, uint32_t id, bool contentProcessEnded,
                                           const std::string& description) {
    if (sessionToken_ != token || !doneContinuation_ || !overlays_.count(id)) return;
    logWarn(kCategory, std::string("overlay page ") + (contentProcessEnded ? "content process ended" : "load failed") +
                           " display=" + std::to_string(id) + ": " + description + " → capture_failed");
    endSession(CaptureActionResult::failure("capture_failed"));
}

void CaptureCoordinator::escapeFallbackFired(uint64_t token, MainLoop::TimerId timer) {
    if (escapeTimer_ != timer) return;  // answered, or the session ended, meanwhile
    escapeTimer_ = 0;
    if (sessionToken_ != token || !doneContinuation_) return;
    logInfo(kCategory, "overlay page not answering 1 s after Escape → cancelled");
    endSession(CaptureActionResult::failure("cancelled"));
}

void CaptureCoordinator::endSteps() {
    removeKeyMonitor();
    failPendingFreezeRequests();
    closeOverlays();
    cleanupSession();
}

void CaptureCoordinator::removeKeyMonitor() {
    if (!keyMonitor_) return;
    c_.monitor->removeMonitor(*keyMonitor_);
    keyMonitor_.reset();
}

void CaptureCoordinator::failPendingFreezeRequests() {
    auto old = std::move(pendingFreezeRequests_);
    pendingFreezeRequests_.clear();
    for (auto& [id, waiters] : old)
        for (auto& waiter : waiters) waiter(std::nullopt);
}

void CaptureCoordinator::closeOverlays() {
    std::set<const Window*> handled;
    std::vector<std::shared_ptr<Window>> windows;
    std::vector<std::shared_ptr<OverlayWindowController>> controllers;
    auto hide = [&](const std::shared_ptr<Window>& window) {
        if (!window || handled.count(window.get())) return;
        handled.insert(window.get());
        window->setAlphaValue(0);
        window->orderOut();
        windows.push_back(window);
    };
    for (auto& [id, controller] : overlays_) {
        hide(controller->window());
        controllers.push_back(controller);
    }
    overlays_.clear();
    for (const auto& window : c_.web->windows->listWindows())
        if (isOverlayWindow(*window)) hide(window);
    if (windows.empty()) return;
    // Closed on a later turn, after whatever event ended the session; the controllers live until then.
    loop_.async([windows = std::move(windows), controllers = std::move(controllers)] {
        for (const auto& window : windows) window->close();
    });
}

void CaptureCoordinator::cleanupSession() {
    if (escapeTimer_) {
        loop_.cancel(escapeTimer_);
        escapeTimer_ = 0;
    }
    std::error_code ec;
    if (tempDir_) fs::remove_all(*tempDir_, ec);
    if (stagedPreFreeze_) removeQuietly(stagedPreFreeze_->url);
    freezeResults_.clear();
    screenBackdrops_.clear();
    tempDir_.reset();
    sessionToken_.reset();
    stagedPreFreeze_.reset();
}

void CaptureCoordinator::removeSessionFiles() {
    std::error_code ec;
    if (tempDir_) fs::remove_all(*tempDir_, ec);
    if (stagedPreFreeze_) removeQuietly(stagedPreFreeze_->url);
    tempDir_.reset();
    stagedPreFreeze_.reset();
}

void CaptureCoordinator::endSession(CaptureActionResult result) {
    endSteps();
    forOCR_ = false;
    if (!doneContinuation_) return;
    auto completion = std::move(doneContinuation_);
    doneContinuation_ = nullptr;
    completion(std::move(result));
}

}  // namespace qiro
