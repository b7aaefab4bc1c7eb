/*
 * Lets pages control their own window and open the application's other windows. Handlers read and
 * check arguments first, then queue the window work on the main loop, where the page's weakly held
 * window is locked again because it may have closed meanwhile. Small helpers register the
 * recurring shapes: an action on the window, one on the coordinator, and one that opens something
 * for a task id. The geometry functions are pure calculations that the resize and aspect-ratio
 * handlers apply to the live window. The services and their loop must be set, as they are used
 * without null checks.
 */
#include "bridge/WindowActions.h"

#include "bridge/ActionArgs.h"
#include "core/Dispatch.h"
#include "core/PathComponent.h"
#include "foundation/AppCoordinatorAccess.h"
#include "platform/NotificationCenter.h"
#include "platform/Window.h"

#include <algorithm>
#include <cmath>

namespace qiro::WindowActions {

namespace {

using Services = std::shared_ptr<const CommonActionServices>;

// A main-loop window action: `body` runs with the page's window, or the call answers `noWindow` when it is gone.
void windowAction(ActionRouter& router, const Services& s, const std::string& name, std::optional<Json> noWindow,
                  std::function<std::optional<Json>(Window&)> body) {
    router.registerAsyncHandler(name, [s, noWindow, body](const ActionContext& context, const Json&,
                                                          ActionReply reply) {
        // The weak handle is captured, not a locked window, so a queued call does not prolong the
        // window's life.
        answerOnMain(*s->loop, std::move(reply), [window = context.window, noWindow, body]() -> std::optional<Json> {
            auto w = window.lock();
            if (!w) return noWindow;
            return body(*w);
        });
    });
}

// A main-loop action on the coordinator, which does nothing while there is none.
void coordinatorAction(ActionRouter& router, const Services& s, const std::string& name,
                       std::function<void(AppCoordinatorAccess&)> body) {
    router.registerAsyncHandler(name, [s, body](const ActionContext&, const Json&, ActionReply reply) {
        answerOnMain(*s->loop, std::move(reply), [body]() -> std::optional<Json> {
            // The coordinator is looked up when the closure runs, not at registration, so one
            // installed later is still reached.
            body(AppCoordinatorAccess::shared());
            return std::nullopt;
        });
    });
}

// A task id argument: a string that names one folder.
std::string taskIdArgument(const Json& json, const std::string& failure) {
    std::string taskId = ActionArgs(json).requireString(0, failure);
    // Anything other than a single path component is refused with the same message as a missing
    // argument, before a coordinator sees it.
    if (!isSinglePathComponent(taskId)) throw ActionError::invalidArguments(failure);
    return taskId;
}

Size sizeArguments(const Json& json, const std::string& failure) {
    ActionArgs args(json);
    // Braced initialisation evaluates left to right, so the width is checked before the height.
    return {args.requireNumber(0, failure), args.requireNumber(1, failure)};
}

// `open` selects the coordinator method to call, so the openers differ only in name and target.
// The task id is checked in the handler, before anything is queued.
void openerAction(ActionRouter& router, const Services& s, const std::string& name,
                  void (AppCoordinatorAccess::*open)(const std::string&)) {
    const std::string failure = name + " requires (taskId)";
    router.registerAsyncHandler(name, [s, failure, open](const ActionContext&, const Json& json, ActionReply reply) {
        const std::string taskId = taskIdArgument(json, failure);
        answerOnMain(*s->loop, std::move(reply), [taskId, open]() -> std::optional<Json> {
            (AppCoordinatorAccess::shared().*open)(taskId);
            return std::nullopt;
        });
    });
}

}  // namespace

double clampLength(double length) {
    // NaN needs its own case: its comparisons are false, so std::clamp would hand it back
    // unchanged. Infinities are clamped to the limits like other large values.
    if (std::isnan(length)) return kMinWindowLength;
    return std::clamp(length, kMinWindowLength, kMaxWindowLength);
}

// Half of the spare space goes on each side. On a visible area of 1920 by 1040 at the origin, an
// 800 by 600 window lands at x 560, y 220. A size larger than the area gives a negative offset and
// overhangs equally on both sides.
Rect centeredFrame(const ScreenInfo& screen, Size size) {
    const Rect& v = screen.visibleFrame;
    return {v.x() + (v.width() - size.width) * 0.5, v.y() + (v.height() - size.height) * 0.5, size.width,
            size.height};
}

// Picks the screen sharing the largest area with the frame. A 400 by 300 frame starting at x 1800
// covers 120 by 300 of a screen ending at 1920 and 280 by 300 of its right neighbour, so the
// neighbour wins. Equal areas keep the earlier screen. Without overlap the main screen is
// returned, which may itself be empty.
std::optional<ScreenInfo> screenOf(const Rect& frame, const std::vector<ScreenInfo>& screens,
                                   const std::optional<ScreenInfo>& mainScreen) {
    const ScreenInfo* best = nullptr;
    double bestArea = 0;
    for (const auto& screen : screens) {
        const Rect& f = screen.frame;
        const double w = std::min(frame.maxX(), f.maxX()) - std::max(frame.x(), f.x());
        const double h = std::min(frame.maxY(), f.maxY()) - std::max(frame.y(), f.y());
        // Both sides must be positive, since two negative extents would multiply to a positive
        // area for a screen that is nowhere near.
        if (w > 0 && h > 0 && w * h > bestArea) {
            bestArea = w * h;
            best = &screen;
        }
    }
    if (best) return *best;
    return mainScreen;
}

// Keeps the width and adjusts the height around the vertical centre. For 800 by 500 and a ratio of
// 16 to 9 the height becomes 450, if the length limits allow it, and y moves by 25. The limits
// take priority over the ratio. The ratio's width must not be zero.
std::optional<Rect> aspectCorrectedFrame(const Rect& frame, Size ratio) {
    const double height = clampLength(frame.width() * ratio.height / ratio.width);
    // A difference of half a unit or less counts as already correct, which avoids pointless frame
    // changes from rounding.
    if (!(std::fabs(frame.height() - height) > 0.5)) return std::nullopt;
    return Rect(frame.x(), frame.y() + (frame.height() - height) * 0.5, frame.width(), height);
}

void registerWindowActions(ActionRouter& router, Services s) {
    router.registerAsyncHandler("winReady", [s](const ActionContext& context, const Json&, ActionReply reply) {
        answerOnMain(*s->loop, std::move(reply), [window = context.window]() -> std::optional<Json> {
            if (auto w = window.lock()) {
                // A window without a controller is skipped, and the page still gets its null
                // answer.
                if (auto controller = w->controller()) controller->markWebReady();
            }
            return std::nullopt;
        });
    });
    windowAction(router, s, "winShow", std::nullopt, [](Window& w) -> std::optional<Json> {
        w.makeKeyAndOrderFront();
        return std::nullopt;
    });
    windowAction(router, s, "winHide", Json(false), [](Window& w) -> std::optional<Json> {
        // The answer tells whether this call hid the window: false when it was already hidden or
        // is gone.
        if (!w.isVisible()) return Json(false);
        w.orderOut();
        return Json(true);
    });
    router.registerAsyncHandler("winClose", [s](const ActionContext& context, const Json&, ActionReply reply) {
        MainLoop* loop = s->loop;
        answerOnMain(*loop, std::move(reply), [loop, window = context.window]() -> std::optional<Json> {
            auto w = window.lock();
            if (!w) return std::nullopt;
            // A delegate's refusal ends the call with the same null answer as an accepted close,
            // so the page cannot tell them apart. Without a delegate the close goes ahead.
            if (auto delegate = w->delegate(); delegate && !delegate->windowShouldClose(*w)) return std::nullopt;
            // The timer holds the window until it closes it; the delegate is not asked again.
            loop->after(seconds(kCloseDelaySeconds), [w] { w->close(); });
            return std::nullopt;
        });
    });
    windowAction(router, s, "winPerformClose", std::nullopt, [](Window& w) -> std::optional<Json> {
        w.performClose();
        return std::nullopt;
    });
    windowAction(router, s, "winRestore", std::nullopt, [](Window& w) -> std::optional<Json> {
        w.deminiaturize();
        w.makeKeyAndOrderFront();
        return std::nullopt;
    });
    router.registerAsyncHandler("winResize", [s](const ActionContext& context, const Json& json, ActionReply reply) {
        const Size size = sizeArguments(json, "winResize requires (width, height)");
        answerOnMain(*s->loop, std::move(reply), [window = context.window, size]() -> std::optional<Json> {
            if (auto w = window.lock()) {
                // The frame's origin is kept and only the size changes, each length clamped
                // separately.
                const Rect f = w->frame();
                w->setFrame(Rect(f.origin, {clampLength(size.width), clampLength(size.height)}), true);
            }
            return std::nullopt;
        });
    });
    router.registerAsyncHandler("winResizeCentered", [s](const ActionContext& context, const Json& json,
                                                         ActionReply reply) {
        const Size size = sizeArguments(json, "winResizeCentered requires (width, height)");
        answerOnMain(*s->loop, std::move(reply), [s, window = context.window, size]() -> std::optional<Json> {
            auto w = window.lock();
            if (!w) return std::nullopt;
            // The window is centred on the screen it mostly occupies, not necessarily the main
            // one. With no screen at all, its frame is left alone.
            auto screen = screenOf(w->frame(), s->screens->screens(), s->screens->mainScreen());
            if (!screen) return std::nullopt;
            w->setFrame(centeredFrame(*screen, {clampLength(size.width), clampLength(size.height)}), true);
            return std::nullopt;
        });
    });
    router.registerAsyncHandler("pinIsFreshlyOpened", [s](const ActionContext& context, const Json&,
                                                          ActionReply reply) {
        answerOnMain(*s->loop, std::move(reply), [window = context.window]() -> std::optional<Json> {
            auto w = window.lock();
            auto controller = w ? w->controller() : nullptr;
            // True also when the window or its controller is missing; only a controller with a
            // saved frame gives false.
            return Json(!controller || !controller->hasSavedFrame());
        });
    });
    router.registerAsyncHandler("winSetContentAspectRatio", [s](const ActionContext& context, const Json& json,
                                                                ActionReply reply) {
        const std::string failure = "winSetContentAspectRatio requires (width > 0, height > 0)";
        const Size ratio = sizeArguments(json, failure);
        // Written as negated comparisons so that NaN is refused too. This check keeps
        // aspectCorrectedFrame from dividing by zero.
        if (!(ratio.width > 0) || !(ratio.height > 0)) throw ActionError::invalidArguments(failure);
        answerOnMain(*s->loop, std::move(reply), [window = context.window, ratio]() -> std::optional<Json> {
            auto w = window.lock();
            if (!w) return std::nullopt;
            w->setContentAspectRatio(ratio);
            // The present frame is brought to the ratio as well, and only when it is off by more
            // than the tolerance.
            if (auto frame = aspectCorrectedFrame(w->frame(), ratio)) w->setFrame(*frame, true);
            return std::nullopt;
        });
    });
    router.registerAsyncHandler("winRemakeMenu", [s](const ActionContext&, const Json&, ActionReply reply) {
        answerOnMain(*s->loop, std::move(reply), [s]() -> std::optional<Json> {
            // Localization is reloaded before the menus are rebuilt, so that they can take up the
            // new texts. Each step is optional and skipped when its hook is empty.
            if (s->reloadLocalization) s->reloadLocalization();
            if (s->shell.buildMainMenu) s->shell.buildMainMenu();
            if (s->shell.installStatusBar) s->shell.installStatusBar();
            return std::nullopt;
        });
    });
    coordinatorAction(router, s, "winOpenToolbar", [](AppCoordinatorAccess& c) { c.showToolbar(); });
    openerAction(router, s, "winOpenEditor", &AppCoordinatorAccess::openEditor);
    coordinatorAction(router, s, "winToggleToolbarSize", [](AppCoordinatorAccess& c) { c.toggleToolbarSize(); });
    coordinatorAction(router, s, "settingsOpenWin", [](AppCoordinatorAccess& c) { c.showSettings(); });
    coordinatorAction(router, s, "historyOpenWin", [](AppCoordinatorAccess& c) { c.showHistory(); });
    openerAction(router, s, "pinToTopOpenWin", &AppCoordinatorAccess::openPinToTop);
}

void registerInternalPageActions(ActionRouter& router, Services s) {
    windowAction(router, s, "__isFocused", Json(false), [](Window& w) -> std::optional<Json> {
        return Json(w.isKeyWindow());
    });
    windowAction(router, s, "__isWindowVisible", Json(false), [](Window& w) -> std::optional<Json> {
        return Json(w.isVisible());
    });
    // Posts directly from the handler without going through the loop. A missing task id is sent as
    // empty text rather than refused, and the window id is included only when the call has one.
    router.registerHandler("__previewReady", [s](const ActionContext& context, const Json& json) -> std::optional<Json> {
        Json info = {{"taskId", ActionArgs(json).string(0).value_or("")}};
        if (context.winId) info["winId"] = *context.winId;
        s->notifications->post("qiro.preview.ready", info);
        return std::nullopt;
    });
    router.registerAsyncHandler("__darkModeToggle", [s](const ActionContext&, const Json& json, ActionReply reply) {
        // The theme is optional: without one the hook receives nothing, while the page is told
        // "system". The answer echoes the request and does not depend on a hook being set.
        const std::optional<std::string> theme = ActionArgs(json).string(0);
        answerOnMain(*s->loop, std::move(reply), [s, theme]() -> std::optional<Json> {
            if (s->applyAppearance) s->applyAppearance(theme);
            return Json(theme.value_or("system"));
        });
    });
}

}  // namespace qiro::WindowActions
