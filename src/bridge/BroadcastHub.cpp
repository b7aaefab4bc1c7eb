/*
 * Delivers events to the registered pages as scripts evaluated on the main loop. A page's
 * broadcast enters through handlePageBroadcast, which picks the target window, and native code
 * calls emit directly; both end in emit. Without a target, emit first posts an in-process
 * notification, then builds one script and queues it for a snapshot of the subscribers. The
 * subscriber list is the shared state, guarded by lock_ and holding weak references, so
 * registering a page does not keep it alive.
 */
#include "bridge/BroadcastHub.h"

#include "foundation/Logger.h"
#include "platform/WebView.h"

#include <algorithm>

namespace qiro {

// An event missing from this list goes only to the sender's window when a page broadcasts it, so a
// new event meant for all windows has to be added here.
const std::vector<std::string>& BroadcastHub::allWindowEvents() {
    static const std::vector<std::string> events = {
        "settings_updated", "new_task_added", "history_refresh", "pin_to_top", "open_from_clipboard",
        "open_from_file", "reopen_closed_capture", "show_about", "show_toolbar", "open_history",
        "undo", "new_version", "skip_version", "update_downloaded", "checking_for_updates_error",
        "hotkey", "win_focus", "to_capture_screen", "to_capture_window", "to_capture_area",
        "to_capture_ocr", "do_capture", "redo", "zoom_in", "zoom_out",
        "zoom_to_one_to_one", "zoom_to_fit", "presets_updated", "data_dir_migration", "overlay_active_display",
        "overlay_close", "all_in_one_to_area", "overlay_display_image_ready",
    };
    return events;
}

bool BroadcastHub::isAllWindowEvent(const std::string& event) {
    // Prefix tests, for names that carry a variable ending: "popup_menu_item_3" matches, while
    // "popup_menu_close" without its colon does not.
    if (event.rfind("popup_menu_close:", 0) == 0 || event.rfind("popup_menu_item_", 0) == 0) return true;
    const auto& list = allWindowEvents();
    return std::find(list.begin(), list.end(), event) != list.end();
}

BroadcastHub::BroadcastHub(std::shared_ptr<NotificationCenter> notifications, MainLoop* loop)
    : notifications_(std::move(notifications)), loop_(loop) {}

void BroadcastHub::pruneDeadSubscribers() {
    subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                      [](const WeakWebView& s) { return s.webView.expired(); }),
                       subscribers_.end());
}

void BroadcastHub::registerWebView(const std::shared_ptr<WebView>& webView, const std::string& winId) {
    std::lock_guard lock(lock_);
    // Duplicates are not filtered: a view registered twice gets each script twice. A null view
    // counts as expired and is pruned at once.
    subscribers_.push_back({webView, winId});
    pruneDeadSubscribers();
}

void BroadcastHub::unregister(const std::shared_ptr<WebView>& webView) {
    std::lock_guard lock(lock_);
    subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                      [&](const WeakWebView& s) {
                                          auto view = s.webView.lock();
                                          return !view || view == webView;
                                      }),
                       subscribers_.end());
}

size_t BroadcastHub::subscriberCount() {
    std::lock_guard lock(lock_);
    pruneDeadSubscribers();
    return subscribers_.size();
}

void BroadcastHub::handlePageBroadcast(const std::string& event, const Json& args, const Json& configs) {
    // With "win_id" set to "w1", "undo" still reaches every page because it is listed, while an
    // unlisted event reaches only the pages of "w1". Without a string "win_id" there is no target,
    // and the event goes everywhere.
    std::optional<std::string> target;
    if (configs.is_object()) {
        auto it = configs.find("win_id");
        if (it != configs.end() && it->is_string()) target = it->get<std::string>();
    }
    if (isAllWindowEvent(event)) {
        emit(event, args, configs, std::nullopt);
    } else {
        emit(event, args, configs, target);
    }
}

std::optional<std::string> BroadcastHub::makeInboundScript(const std::string& event, const Json& args,
                                                           const Json& configs) {
    Json envelope = Json::object();
    envelope["event"] = event;
    envelope["args"] = args;
    envelope["configs"] = configs;
    auto text = toPageText(envelope, kMaxMessageJsonDepth);
    if (!text) return std::nullopt;
    return "window.__qiro_native_inbound__ && window.__qiro_native_inbound__(" + *text + ");";
}

void BroadcastHub::emit(const std::string& event, const Json& args, const Json& configs,
                        const std::optional<std::string>& targetWinId) {
    // Posted before lock_ is taken, so an observer may call back into the hub; the mutex is not
    // recursive. The notice goes out even if the script below cannot be built.
    if (!targetWinId && notifications_) {
        std::string origin;
        if (configs.is_object()) {
            auto it = configs.find("win_id");
            if (it != configs.end() && it->is_string()) origin = it->get<std::string>();
        }
        notifications_->post(nativeNotificationName,
                             Json{{"event", event}, {"args", args}, {"originWinId", origin}});
    }

    auto script = makeInboundScript(event, args, configs);
    if (!script) {
        // The name comes from a page: written as a JSON string, it cannot break or forge a log line.
        logWarn("BroadcastHub", "failed to serialize event=" + toScriptString(event));
        return;
    }

    // Only the copying happens under the lock. The task works on the snapshot, so a page
    // registered later misses this event, and one that died meanwhile is skipped.
    std::vector<WeakWebView> copy;
    {
        std::lock_guard lock(lock_);
        pruneDeadSubscribers();
        copy = subscribers_;
    }
    loop().async([copy = std::move(copy), script = std::move(*script), target = targetWinId] {
        for (const auto& entry : copy) {
            auto view = entry.webView.lock();
            if (!view) continue;
            if (target && entry.winId != *target) continue;
            view->evaluateScript(script);
        }
    });
}

void BroadcastHub::broadcastSettingsUpdated(const std::vector<std::string>& changedKeys) {
    // The key list is a single argument, so the keys "a" and "b" give args [["a","b"]].
    emit("settings_updated", Json::array({Json(changedKeys)}), Json{{"win_id", "__native__"}}, std::nullopt);
}

}  // namespace qiro
