#pragma once
// The local key monitor on GTK: key presses aimed at the host's own windows pass the handler before GTK hands them
// to the focused window. A press made while one of the process's menus is open belongs to the menu and is not
// shown to the handler. Main thread only, after DesktopToolkit::start.
#include "platform/LocalKeyMonitor.h"
#include "platform/desktop/DesktopEventDispatcher.h"

#include <memory>
#include <optional>
#include <set>

typedef struct _GdkEventKey GdkEventKey;

namespace qiro {

class DesktopMenuTracking;

// A key press as the host reads it: the logical key code and the modifier flags, or nothing for a key the host
// does not name. Auto-repeat is left false (GDK does not mark it).
std::optional<InputEvent> keyDownOf(const GdkEventKey& press);

class DesktopLocalKeyMonitor final : public LocalKeyMonitor {
public:
    DesktopLocalKeyMonitor(std::shared_ptr<DesktopEventDispatcher> events,
                           std::shared_ptr<const DesktopMenuTracking> menus);
    ~DesktopLocalKeyMonitor() override;
    DesktopLocalKeyMonitor(const DesktopLocalKeyMonitor&) = delete;
    DesktopLocalKeyMonitor& operator=(const DesktopLocalKeyMonitor&) = delete;

    void install(Handler handler) override;

private:
    bool onEvent(GdkEvent* event);

    std::shared_ptr<DesktopEventDispatcher> events_;
    std::shared_ptr<const DesktopMenuTracking> menus_;
    DesktopEventDispatcher::Token hook_ = 0;
    Handler handler_;
    // Keys seen pressed and not yet released: a further press of one is the key's auto-repeat.
    std::set<unsigned> down_;
};

}  // namespace qiro
