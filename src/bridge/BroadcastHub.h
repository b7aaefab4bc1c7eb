#pragma once
// The single fan-out point of events: every live page by its web view and window id, an event to every page or
// to the pages of one window, and every all-page event mirrored in process as "QiroBroadcastNative".
#include "core/Dispatch.h"
#include "core/EventSink.h"
#include "core/Json.h"
#include "core/SharedInstance.h"
#include "platform/NotificationCenter.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

class WebView;

class BroadcastHub final : public EventSink, public SharedInstance<BroadcastHub> {
public:
    static constexpr const char* nativeNotificationName = "QiroBroadcastNative";
    // Page events that reach every window: the fixed list isAllWindowEvent looks in.
    static const std::vector<std::string>& allWindowEvents();
    // In the list, or beginning with "popup_menu_close:" or "popup_menu_item_".
    static bool isAllWindowEvent(const std::string& event);

    // `loop` is where scripts are evaluated (the process's main loop when null). The composition root installs the
    // process's hub (`shared()`); bridges and page windows are given theirs.
    explicit BroadcastHub(std::shared_ptr<NotificationCenter> notifications, MainLoop* loop = nullptr);

    // A page from the building of its web view until its bridge detaches (main thread in the program; any
    // thread is safe).
    void registerWebView(const std::shared_ptr<WebView>& webView, const std::string& winId);
    void unregister(const std::shared_ptr<WebView>& webView);

    // A page's broadcast; configs already carry the sender's "win_id".
    void handlePageBroadcast(const std::string& event, const Json& args, const Json& configs);

    // Native emit from any thread; no target means every page (and the in-process notice, posted first and
    // synchronously on this thread).
    void emit(const std::string& event, const Json& args, const Json& configs,
              const std::optional<std::string>& targetWinId = std::nullopt) override;
    void broadcastSettingsUpdated(const std::vector<std::string>& changedKeys) override;

    // "window.__qiro_native_inbound__ && window.__qiro_native_inbound__(<json>);", or nothing when the envelope
    // cannot be sent to a page.
    static std::optional<std::string> makeInboundScript(const std::string& event, const Json& args,
                                                        const Json& configs);

    // Live registrations (dead ones dropped first), for tests.
    size_t subscriberCount();

private:
    struct WeakWebView {
        std::weak_ptr<WebView> webView;
        std::string winId;
    };
    void pruneDeadSubscribers();  // lock held
    MainLoop& loop() const { return loop_ ? *loop_ : MainLoop::shared(); }

    std::shared_ptr<NotificationCenter> notifications_;
    MainLoop* loop_;
    std::mutex lock_;
    std::vector<WeakWebView> subscribers_;
};

}  // namespace qiro
