#pragma once
// The local event monitor on GTK: a hook of the process's GDK event dispatcher sees every event aimed at the host's
// windows before GTK dispatches it, hands key presses (of the keys the host names) and pointer movement to the
// installed handlers in installation order, and passes the event on to GTK unless a handler swallowed it. Key codes
// and modifiers are the host's (Control is the command modifier). Main thread only.
#include "platform/EventMonitor.h"

#include <map>
#include <memory>

typedef union _GdkEvent GdkEvent;

namespace qiro {

class DesktopEventDispatcher;

class DesktopEventMonitor final : public EventMonitor {
public:
    explicit DesktopEventMonitor(std::shared_ptr<DesktopEventDispatcher> events);
    ~DesktopEventMonitor() override;
    DesktopEventMonitor(const DesktopEventMonitor&) = delete;
    DesktopEventMonitor& operator=(const DesktopEventMonitor&) = delete;

    Token addLocalMonitor(uint64_t mask, Handler handler) override;
    void removeMonitor(Token token) override;

    // The host's form of a GDK event, or nothing for an event no monitor sees (other types, unnamed keys).
    static std::optional<MonitoredEvent> translate(const GdkEvent& event);

private:
    // Whether a GDK event is swallowed.
    bool swallows(GdkEvent* event);
    // Whether the event goes on to the windows.
    bool runMonitors(const MonitoredEvent& event);

    struct Entry {
        uint64_t mask = 0;
        Handler handler;
    };
    std::map<Token, Entry> monitors_;
    Token next_ = 0;
    std::shared_ptr<DesktopEventDispatcher> events_;
    uint64_t hook_ = 0;
};

}  // namespace qiro
