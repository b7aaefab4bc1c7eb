/*
 * Puts one object's list of hooks in front of GTK's event handling, with a process-wide flag that
 * keeps a second instance from taking the handler over.
 */
#include "platform/desktop/DesktopEventDispatcher.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <stdexcept>

namespace qiro {

namespace {
bool gInstalled = false;
}  // namespace

DesktopEventDispatcher::DesktopEventDispatcher() {
    if (gInstalled) throw std::logic_error("only one desktop event dispatcher may exist");
    gInstalled = true;
    gdk_event_handler_set(&DesktopEventDispatcher::handle, this, nullptr);
}

DesktopEventDispatcher::~DesktopEventDispatcher() {
    // Without this, GDK would keep calling handle with a pointer to the destroyed object.
    gdk_event_handler_set(
        +[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
    gInstalled = false;
}

DesktopEventDispatcher::Token DesktopEventDispatcher::addHook(Hook hook) {
    // Tokens count up from 1, so a stale one cannot remove a later hook.
    const Token token = nextToken_++;
    hooks_.emplace_back(token, std::move(hook));
    return token;
}

void DesktopEventDispatcher::removeHook(Token token) {
    std::erase_if(hooks_, [token](const auto& h) { return h.first == token; });
}

void DesktopEventDispatcher::handle(GdkEvent* event, void* data) {
    auto* self = static_cast<DesktopEventDispatcher*>(data);
    // A copy: hooks may add or remove hooks while they run.
    const auto hooks = self->hooks_;
    // A hook removed by an earlier one still gets this event; one added meanwhile does not.
    for (const auto& [token, hook] : hooks) {
        if (hook(event)) return;
    }
    gtk_main_do_event(event);
}

}  // namespace qiro
