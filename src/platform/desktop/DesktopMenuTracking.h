#pragma once
// Menu tracking on GTK: every GtkMenu of the process (pop-up menus, the tray's and the menu bar's menus, context
// menus of the toolkit's own widgets) begins tracking when it is mapped and ends when it is unmapped or destroyed.
// A menu that is open holds the keyboard, so key presses reach it rather than the windows or the hot keys' grabs.
// Notices name the host's menu the GTK menu was built from (setModel), else a stand-in kept with the GTK menu, and
// reach the observers on a later turn of the main loop, in order. Main thread only, after DesktopToolkit::start.
#include "core/MainLoop.h"
#include "platform/MenuTracking.h"

#include <functional>
#include <memory>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace qiro {

class DesktopMenuTracking final : public MenuTracking {
public:
    explicit DesktopMenuTracking(MainLoop& loop);
    ~DesktopMenuTracking() override;
    DesktopMenuTracking(const DesktopMenuTracking&) = delete;
    DesktopMenuTracking& operator=(const DesktopMenuTracking&) = delete;

    void observe(Observer didBegin, Observer didEnd) override;
    // Cancels the whole open menu hierarchy the menu belongs to (up to a menu bar); a menu that is not open is
    // left alone.
    void cancelTracking(const std::shared_ptr<Menu>& menu) override;

    // Whether some menu of the process is open now.
    bool anyTracking() const { return !open_.empty(); }
    // Runs, inside the close, when the last open menu has closed.
    void setOnAllClosed(std::function<void()> run) { onAllClosed_ = std::move(run); }

    // Records the host menu a GTK menu shows; the GTK menu holds it until it is destroyed.
    static void setModel(GtkWidget* gtkMenu, std::shared_ptr<Menu> model);
    // The host menu of a GTK menu, or a stand-in created for it (kept with the GTK menu).
    static std::shared_ptr<Menu> modelOf(GtkWidget* gtkMenu);

private:
    struct Observers {
        std::vector<Observer> begin;
        std::vector<Observer> end;
    };
    friend struct MenuSignalHooks;
    void opened(GtkWidget* gtkMenu);
    void closed(GtkWidget* gtkMenu, bool finalized);
    void post(bool begin, const MenuTrackingNotice& notice);

    MainLoop& loop_;
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
    std::vector<GtkWidget*> open_;
    std::function<void()> onAllClosed_;
    unsigned long mapHookId_ = 0;
    unsigned long unmapHookId_ = 0;
    unsigned mapSignal_ = 0;
    unsigned unmapSignal_ = 0;
};

}  // namespace qiro
