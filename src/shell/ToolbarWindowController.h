#pragma once
// The native toolbar window: small, borderless, floating, shadowed and transparent, on every desktop, movable by
// its background, at the bottom centre of the main screen by default and kept inside the screen when it changes
// size (a saved frame off the screen comes back inside). Its frame is remembered under "QiroFrame_QiroToolbar",
// with the display scale it was saved at: a frame of another scale gets the first run's place. Closing only hides
// it. Main thread.
#include "platform/Window.h"
#include "shell/ToolbarViewController.h"
#include "web/ToolbarWindowHosting.h"

#include <memory>

namespace qiro {

class Application;
class EventSink;
class ScreenList;
class SettingsService;
class ToolbarSurfaceFactory;
class UserDefaults;
class WindowFactory;

class ToolbarWindowController final : public ToolbarWindowHosting,
                                      public WindowDelegate,
                                      public std::enable_shared_from_this<ToolbarWindowController> {
public:
    static constexpr const char* kFrameKey = "QiroFrame_QiroToolbar";

    struct Collaborators {
        std::shared_ptr<WindowFactory> windows;
        std::shared_ptr<ToolbarSurfaceFactory> surfaces;
        std::shared_ptr<const ScreenList> screens;
        std::shared_ptr<UserDefaults> userDefaults;
        std::shared_ptr<Application> application;
        std::shared_ptr<EventSink> events;
        // The view controller's collaborators except the surface, which the window gets here.
        ToolbarViewController::Collaborators view;
    };

    static WindowChrome chrome();
    // Builds the window and its content, restores the saved position (an invalid text is removed), places it at
    // the bottom centre otherwise, then sizes and clamps it. Throws std::invalid_argument when a collaborator is
    // missing.
    static std::shared_ptr<ToolbarWindowController> make(Collaborators c);

    std::shared_ptr<Window> window() const override { return window_; }
    void show(bool activate) override { showToolbar(activate); }
    void applySize() override { applySizeAndClamp(); }

    void showToolbar(bool activate);
    void applySizeAndClamp();
    void saveFrame();
    void broadcastFocus(bool focused);
    bool restoredFrame() const { return restoredFrame_; }
    ToolbarViewController& viewController() { return *toolbarVC_; }

    // Window delegate.
    bool windowShouldClose(Window& window) override;
    void windowDidBecomeKey(Window& window) override;
    void windowDidResignKey(Window& window) override;
    void windowDidMove(Window& window) override;
    void windowDidEndLiveResize(Window& window) override;

private:
    explicit ToolbarWindowController(Collaborators c) : c_(std::move(c)) {}
    void build();
    Size sizeFromSettings() const;

    Collaborators c_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<ToolbarViewController> toolbarVC_;
    bool restoredFrame_ = false;
};

}  // namespace qiro
