#pragma once
// The process's one GDK event handler: every event GDK hands to GTK passes the hooks first, in the order they were
// added; a hook answering true swallows the event (GTK never sees it), else it goes on to the next hook and then to
// gtk_main_do_event. Desktop pieces that must see input before the windows do (the local key monitor, event
// monitors, the hot keys' menu route) hook in here instead of replacing GDK's handler. Main thread only, after
// DesktopToolkit::start; one dispatcher at a time.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

typedef union _GdkEvent GdkEvent;

namespace qiro {

class DesktopEventDispatcher {
public:
    using Token = uint64_t;
    using Hook = std::function<bool(GdkEvent* event)>;

    // Becomes GDK's event handler; throws std::logic_error while another dispatcher exists.
    DesktopEventDispatcher();
    // Hands events straight to GTK again.
    ~DesktopEventDispatcher();
    DesktopEventDispatcher(const DesktopEventDispatcher&) = delete;
    DesktopEventDispatcher& operator=(const DesktopEventDispatcher&) = delete;

    Token addHook(Hook hook);
    // Removing an unknown or removed token does nothing; a hook may remove itself while it runs.
    void removeHook(Token token);

private:
    static void handle(GdkEvent* event, void* self);
    std::vector<std::pair<Token, Hook>> hooks_;
    Token nextToken_ = 1;
};

}  // namespace qiro
