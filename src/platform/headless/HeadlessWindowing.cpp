/*
 * Simulates windows, script message controllers and web views in memory, so that window and page
 * behaviour can be driven without a display. Windows keep their state in plain fields, without a
 * lock, and report changes to a weakly held delegate; their factory helps move key status from one
 * window to another. Web views record scripts, loads and snapshot requests, and their simulate
 * calls feed events to the delegates. A message posted to a web view goes through its content
 * controller to the handler registered under that name. The lists in the factories, controllers
 * and web views are guarded by mutexes.
 */
#include "platform/headless/HeadlessWebView.h"
#include "platform/headless/HeadlessWindow.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qiro {

// ---------------------------------------------------------------------------------------------------------------
// HeadlessWindow

namespace {
constexpr double kTitleBarHeight = 28;
}

// The content rectangle is taken as the frame unchanged, with no title-bar height added, so frame
// size and content size are the same thing here.
HeadlessWindow::HeadlessWindow(WindowKind kind, const Rect& contentRect, WindowChrome chrome,
                               std::weak_ptr<HeadlessWindowFactory> factory)
    : kind_(kind), chrome_(std::move(chrome)), factory_(std::move(factory)), frame_(contentRect) {
    // Without the titled style the button slots stay empty: buttonFrame and buttonSuperviewHeight
    // then answer nullopt and setButtonFrame has no effect.
    if (chrome_.hasStyle(WindowStyle::titled)) {
        // The three title-bar buttons at their usual places in a 28-point title-bar view.
        buttons_[0] = Rect(7, 6, 14, 16);
        buttons_[1] = Rect(27, 6, 14, 16);
        buttons_[2] = Rect(47, 6, 14, 16);
    }
}

// The history grows on every call, even for an equal frame, but the delegate hears only of what
// changed. Going from (0, 0, 100, 50) to (10, 0, 100, 80) gives a move and then a resize; a repeat
// of the same frame gives neither. The new frame is stored first, so both calls already see it.
void HeadlessWindow::setFrame(const Rect& frame, bool) {
    const Rect old = frame_;
    frame_ = frame;
    frameHistory_.push_back(frame);
    auto d = delegate_.lock();
    if (!d) return;
    if (old.origin != frame.origin) d->windowDidMove(*this);
    if (old.size != frame.size) d->windowDidResize(*this);
}

void HeadlessWindow::setContentSize(Size size) { setFrame(Rect(frame_.origin, size), false); }

void HeadlessWindow::center() {
    ++centerCount_;
    // A 1440 x 900 screen at the origin stands in for the window's screen.
    const double x = (1440 - frame_.width()) / 2;
    // An 800 x 600 window lands at (320, 150). One wider or taller than the screen gets a negative
    // origin, as nothing is clamped.
    const double y = (900 - frame_.height()) / 2;
    setFrame(Rect(x, y, frame_.width(), frame_.height()), false);
}

void HeadlessWindow::makeKeyAndOrderFront() {
    if (closed_) return;
    orderFront();
    if (chrome_.keyOnlyOnClick) return;  // key only by the person's click (simulateBecomeKey)
    becomeKey();
}

// Takes key status from its current holder before claiming it, so the other window's resign notice
// comes ahead of this window's become notice. A window that is already key sends nothing. There is
// no check for a closed window here; the callers make it.
void HeadlessWindow::becomeKey() {
    if (key_) return;
    std::shared_ptr<HeadlessWindow> before;
    if (auto f = factory_.lock()) {
        // The holder must be read before willBecomeKey, which strips it of key status and would
        // leave nothing to find.
        before = f->keyWindow();
        f->willBecomeKey(this);
    }
    // Remembered only for windows keyed by a click; for others the field stays empty and orderOut
    // gives the key to nobody.
    if (chrome_.keyOnlyOnClick) focusBeforeClick_ = before;
    key_ = true;
    if (auto d = delegate_.lock()) d->windowDidBecomeKey(*this);
}

void HeadlessWindow::orderFront() {
    if (closed_) return;
    visible_ = true;
    ++frontCount_;
    maybeDrawFirstFrame();
}

// A fully transparent window counts as not drawn. Falling to 0 forgets the first frame, and
// raising the value again on a visible window draws a new one; going from 0.5 to 0.8 has no such
// effect, because the frame is already drawn.
void HeadlessWindow::setAlphaValue(double alpha) {
    alpha_ = alpha;
    if (alpha_ <= 0) {
        forgetFirstFrame();
    } else {
        maybeDrawFirstFrame();
    }
}

// The callback has three fates: it runs at once if the frame is drawn, is dropped uncalled if the
// window is closed, hidden or transparent, or is queued. Unless the factory holds first frames, a
// queued one also runs before this method returns.
void HeadlessWindow::whenFirstFrameDrawn(std::function<void()> shown) {
    if (firstFrameDrawn_) return shown();
    if (closed_ || !visible_ || alpha_ <= 0) return;
    firstFrameWaiters_.push_back(std::move(shown));
    maybeDrawFirstFrame();
}

// While the factory holds first frames the waiters stay queued, though a direct call to
// simulateFirstFrameDrawn still runs them. If the factory is gone, the frame is drawn at once.
void HeadlessWindow::maybeDrawFirstFrame() {
    auto f = factory_.lock();
    if (f && f->holdsFirstFrames()) return;
    simulateFirstFrameDrawn();
}

void HeadlessWindow::simulateFirstFrameDrawn() {
    if (closed_ || !visible_ || alpha_ <= 0 || firstFrameDrawn_) return;
    firstFrameDrawn_ = true;
    // The list is emptied before the waiters run, so one that hides this window or asks for the
    // first frame again cannot disturb the loop.
    for (auto& waiter : std::exchange(firstFrameWaiters_, {})) waiter();
}

// Waiters are discarded without being called, so whoever still wants the first frame must ask
// again once the window is back.
void HeadlessWindow::forgetFirstFrame() {
    firstFrameDrawn_ = false;
    firstFrameWaiters_.clear();
}

void HeadlessWindow::orderOut() {
    if (!visible_) return;
    visible_ = false;
    forgetFirstFrame();
    // Key status is cleared before the earlier window takes it, so willBecomeKey does not find
    // this window still key and send a second resign notice.
    if (key_) {
        key_ = false;
        if (auto d = delegate_.lock()) d->windowDidResignKey(*this);
        // A window made key by a click gives the key back to the window that had it.
        auto before = std::exchange(focusBeforeClick_, {}).lock();
        if (before && before->isVisible() && !before->isClosed()) before->becomeKey();
    }
}

void HeadlessWindow::performClose() {
    if (closed_) return;
    // No close button and no keyboard close: the platform refuses.
    if (!chrome_.hasStyle(WindowStyle::closable) && !chrome_.supportsKeyboardClose) return;
    // The delegate can refuse here; with no delegate the window closes. A direct call to close
    // skips this question.
    if (auto d = delegate_.lock()) {
        if (!d->windowShouldClose(*this)) return;
    }
    close();
}

void HeadlessWindow::close() {
    if (closed_) return;
    // The delegate may drop the last owning pointer in windowWillClose; this reference keeps the
    // window alive until the method ends.
    auto keepAlive = weak_from_this().lock();
    if (auto d = delegate_.lock()) d->windowWillClose(*this);
    if (key_) {
        key_ = false;
        // The delegate is locked afresh, since it may have gone away during windowWillClose.
        if (auto d = delegate_.lock()) d->windowDidResignKey(*this);
    }
    visible_ = false;
    closed_ = true;
    forgetFirstFrame();
}

// Only records the request and the animation setting in force; the frame stays as it was.
void HeadlessWindow::zoom() {
    ++zoomCount_;
    lastZoomAnimation_ = animation_;
}

// The enumerator's value is the index, so its order must match the slots filled in the
// constructor.
std::optional<Rect> HeadlessWindow::buttonFrame(WindowButton button) const {
    return buttons_[static_cast<int>(button)];
}

void HeadlessWindow::setButtonFrame(WindowButton button, const Rect& frame) {
    auto& slot = buttons_[static_cast<int>(button)];
    if (slot) slot = frame;
}

std::optional<double> HeadlessWindow::buttonSuperviewHeight(WindowButton button) const {
    if (!buttons_[static_cast<int>(button)]) return std::nullopt;
    return kTitleBarHeight;
}

// The old view is detached before the new one is attached. In the reverse order, setting the same
// view again would leave it without a window.
void HeadlessWindow::setContentWebView(const std::shared_ptr<WebView>& webView) {
    if (auto old = std::dynamic_pointer_cast<HeadlessWebView>(content_)) old->setWindow({});
    content_ = webView;
    if (auto view = std::dynamic_pointer_cast<HeadlessWebView>(webView)) view->setWindow(weak_from_this());
}

// Stands for the person's click, so it gives key status even where makeKeyAndOrderFront stops
// short because of keyOnlyOnClick.
void HeadlessWindow::simulateBecomeKey() {
    if (closed_) return;
    orderFront();
    becomeKey();
}

void HeadlessWindow::simulateResignKey() {
    if (!key_) return;
    key_ = false;
    focusBeforeClick_.reset();
    if (auto d = delegate_.lock()) d->windowDidResignKey(*this);
}

// The delegate is still told, so the owner of a window learns that another one took its key
// status.
void HeadlessWindow::resignKeySilently() { simulateResignKey(); }

// The live flag is up while setFrame notifies the delegate and down again before
// windowDidEndLiveResize, which is sent even if the size did not change.
void HeadlessWindow::simulateUserFrame(const Rect& frame, bool live) {
    liveResize_ = live;
    setFrame(frame, true);
    if (live) {
        liveResize_ = false;
        if (auto d = delegate_.lock()) d->windowDidEndLiveResize(*this);
    }
}

void HeadlessWindow::simulateUpdate() {
    if (auto d = delegate_.lock()) d->windowDidUpdate(*this);
}

std::shared_ptr<Window> HeadlessWindowFactory::makeWindow(WindowKind kind, const Rect& contentRect,
                                                          const WindowChrome& chrome) {
    return makeHeadlessWindow(kind, contentRect, chrome);
}

std::shared_ptr<HeadlessWindow> HeadlessWindowFactory::makeHeadlessWindow(WindowKind kind, const Rect& contentRect,
                                                                          const WindowChrome& chrome) {
    // Factory and window refer to each other weakly, so the caller must keep the returned pointer.
    // The factory itself must be owned by a shared_ptr, or its windows cannot reach it to hand
    // over key status.
    auto window = std::make_shared<HeadlessWindow>(kind, contentRect, chrome, weak_from_this());
    std::lock_guard lock(mutex_);
    windows_.push_back(window);
    return window;
}

// Returns owning copies, so callers loop without the lock. willBecomeKey depends on this: the
// delegates it reaches may make or list windows, which locks the same mutex. Destroyed windows are
// skipped.
std::vector<std::shared_ptr<HeadlessWindow>> HeadlessWindowFactory::windows() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<HeadlessWindow>> out;
    for (const auto& w : windows_) {
        if (auto s = w.lock()) out.push_back(s);
    }
    return out;
}

std::vector<std::shared_ptr<Window>> HeadlessWindowFactory::listWindows() const {
    std::vector<std::shared_ptr<Window>> out;
    for (auto& w : windows())
        if (!w->isClosed()) out.push_back(w);
    return out;
}

std::shared_ptr<HeadlessWindow> HeadlessWindowFactory::keyWindow() const {
    for (auto& w : windows()) {
        if (w->isKeyWindow()) return w;
    }
    return nullptr;
}

void HeadlessWindowFactory::willBecomeKey(HeadlessWindow* window) {
    for (auto& w : windows()) {
        if (w.get() != window && w->isKeyWindow()) w->resignKeySilently();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// HeadlessUserContentController

void HeadlessUserContentController::addUserScript(const UserScript& script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
}

std::vector<UserScript> HeadlessUserContentController::userScripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

// A name can be registered once; a second attempt keeps the first handler, logs nothing and
// returns false.
bool HeadlessUserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                                                            const std::string& name) {
    std::lock_guard lock(mutex_);
    for (const auto& [n, h] : handlers_) {
        if (n == name) return false;
    }
    handlers_.emplace_back(name, std::move(handler));
    log_.push_back("add:" + name);
    return true;
}

void HeadlessUserContentController::removeScriptMessageHandler(const std::string& name) {
    std::shared_ptr<ScriptMessageHandler> released;  // dropped outside the lock
    std::lock_guard lock(mutex_);
    auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& e) { return e.first == name; });
    if (it == handlers_.end()) return;
    released = std::move(it->second);
    handlers_.erase(it);
    log_.push_back("remove:" + name);
}

std::vector<std::string> HeadlessUserContentController::scriptMessageHandlerNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& e : handlers_) names.push_back(e.first);
    return names;
}

std::shared_ptr<ScriptMessageHandler> HeadlessUserContentController::handler(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& [n, h] : handlers_) {
        if (n == name) return h;
    }
    return nullptr;
}

std::vector<std::string> HeadlessUserContentController::handlerLog() const {
    std::lock_guard lock(mutex_);
    return log_;
}

// ---------------------------------------------------------------------------------------------------------------
// HeadlessWebView

HeadlessWebView::HeadlessWebView(WebViewConfiguration configuration) : config_(std::move(configuration)) {
    // The fallback must be this type, because postMessage delivers only through a
    // HeadlessUserContentController.
    if (!config_.contentController) config_.contentController = std::make_shared<HeadlessUserContentController>();
}

void HeadlessWebView::evaluateScript(const std::string& source) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(source);
}

void HeadlessWebView::evaluateScript(const std::string& source, std::function<void(bool answered)> done) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(source);
    unanswered_.push_back(std::move(done));
}

size_t HeadlessWebView::answerEvaluations(bool answered) {
    std::vector<std::function<void(bool)>> waiting;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock and called without it, so a callback may evaluate another
        // script. That new one waits for the next call and is not in the returned count.
        waiting.swap(unanswered_);
    }
    for (auto& done : waiting) done(answered);
    return waiting.size();
}

std::optional<std::string> HeadlessWebView::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

// The address becomes current at once and the navigation delegate is not told; simulateNavigation
// does that.
void HeadlessWebView::load(const std::string& url, Duration) {
    std::lock_guard lock(mutex_);
    loads_.push_back(url);
    url_ = url;
}

void HeadlessWebView::takeSnapshot(const Rect& rect, double scale,
                                   std::function<void(std::optional<Image>, std::optional<Error>)> completion) {
    std::optional<Image> image;
    std::optional<Error> error;
    bool scripted = false;
    {
        std::lock_guard lock(mutex_);
        snapshots_.push_back({rect, scale});
        image = snapshotImage_;
        error = snapshotError_;
        scripted = snapshotScripted_;
    }
    // With no scripted result, a zero-filled image of the scaled size is made. A 10.25 x 0
    // rectangle at scale 2 gives 20.5 and 0, hence 21 x 1 pixels: fractions round up and neither
    // side falls below 1.
    if (!scripted) {
        Image blank;
        blank.width = std::max(1, static_cast<int>(std::ceil(rect.width() * scale)));
        blank.height = std::max(1, static_cast<int>(std::ceil(rect.height() * scale)));
        blank.rgba.assign(blank.byteCount(), 0);
        image = std::move(blank);
    }
    // Image and error are captured by value, so a later setSnapshotResult does not alter a request
    // already made.
    MainLoop::shared().async([completion = std::move(completion), image = std::move(image), error] {
        completion(image, error);
    });
}

std::vector<HeadlessWebView::SnapshotRequest> HeadlessWebView::snapshotRequests() const {
    std::lock_guard lock(mutex_);
    return snapshots_;
}

std::vector<std::string> HeadlessWebView::evaluatedScripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

std::vector<std::string> HeadlessWebView::takeEvaluatedScripts() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.swap(scripts_);
    return out;
}

std::vector<std::string> HeadlessWebView::loadedUrls() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

// Calls the handler directly on the calling thread with no lock held, so it may add or remove
// handlers. Returns false if the name has no handler.
bool HeadlessWebView::postMessage(const std::string& name, Json body, bool isMainFrame,
                                  std::optional<std::string> frameUrl) {
    auto controller = std::dynamic_pointer_cast<HeadlessUserContentController>(config_.contentController);
    std::shared_ptr<ScriptMessageHandler> handler;
    if (controller) {
        handler = controller->handler(name);
    }
    if (!handler) return false;
    ScriptMessage message{name, std::move(body), weak_from_this(), isMainFrame, std::move(frameUrl)};
    handler->didReceiveScriptMessage(message);
    return true;
}

void HeadlessWebView::setCurrentUrl(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
}

// Without a delegate the navigation is allowed. Only an allowed main-frame navigation changes the
// address and reports a finish; an allowed subframe one just returns the policy. The address is
// set first, so didFinishNavigation can read it.
NavigationPolicy HeadlessWebView::simulateNavigation(const NavigationAction& action) {
    NavigationPolicy policy = NavigationPolicy::allow;
    auto delegate = navigationDelegate_.lock();
    if (delegate) policy = delegate->decidePolicy(*this, action);
    if (policy == NavigationPolicy::allow && action.isMainFrame) {
        setCurrentUrl(action.url);
        if (delegate) delegate->didFinishNavigation(*this);
    }
    return policy;
}

void HeadlessWebView::simulateNavigationFailure(const Error& error, bool provisional) {
    auto delegate = navigationDelegate_.lock();
    if (!delegate) return;
    if (provisional) {
        delegate->didFailProvisionalNavigation(*this, error);
    } else {
        delegate->didFailNavigation(*this, error);
    }
}

void HeadlessWebView::simulateContentProcessTermination() {
    if (auto delegate = navigationDelegate_.lock()) delegate->webContentProcessDidTerminate(*this);
}

std::shared_ptr<WebView> HeadlessWebView::simulateNewWindowRequest(const NavigationAction& action) {
    auto delegate = uiDelegate_.lock();
    return delegate ? delegate->createWebView(*this, action) : nullptr;
}

void HeadlessWebView::simulateDidClose() {
    if (auto delegate = uiDelegate_.lock()) delegate->webViewDidClose(*this);
}

// Once called, blank images are no longer made: passing nullopt twice makes later snapshots
// complete with neither image nor error.
void HeadlessWebView::setSnapshotResult(std::optional<Image> image, std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    snapshotImage_ = std::move(image);
    snapshotError_ = std::move(error);
    snapshotScripted_ = true;
}

std::shared_ptr<WebView> HeadlessWebViewFactory::makeWebView(const WebViewConfiguration& configuration) {
    auto view = std::make_shared<HeadlessWebView>(configuration);
    std::lock_guard lock(mutex_);
    // Held weakly, as webViews shows by skipping views that are gone; the caller owns the view.
    made_.push_back(view);
    return view;
}

std::vector<std::shared_ptr<HeadlessWebView>> HeadlessWebViewFactory::webViews() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<HeadlessWebView>> out;
    for (const auto& w : made_) {
        if (auto s = w.lock()) out.push_back(s);
    }
    return out;
}

}  // namespace qiro
