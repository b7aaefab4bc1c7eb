#pragma once
// The table of named page actions. Modules register their handlers while the host is being built; the table is
// sealed once the host has started and is read without a lock afterwards. A call runs on the caller's thread (the
// bridge runs each call on the task pool) and ends in exactly one outcome: a value or an ActionError.
#include "bridge/ActionError.h"
#include "core/Json.h"
#include "core/SharedInstance.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qiro {

class WebView;
class Window;

// The calling page. Web view and window are weak: a handler locks them (on the main loop) and finds them gone
// once the page has closed.
struct ActionContext {
    std::weak_ptr<WebView> webView;
    std::weak_ptr<Window> window;
    std::optional<std::string> winId;
};

struct ActionOutcome {
    std::optional<Json> value;         // success; nothing becomes null for the page
    std::optional<ActionError> error;  // failure
    bool ok() const { return !error.has_value(); }
    static ActionOutcome success(std::optional<Json> v) { return {std::move(v), std::nullopt}; }
    static ActionOutcome failure(ActionError e) { return {std::nullopt, std::move(e)}; }
};

// The one-shot answer of an asynchronous handler. Copies share one state; only the first answer counts.
// A handler that never answers leaves its call pending.
class ActionReply {
public:
    void resolve(std::optional<Json> value = std::nullopt) const;
    // Fails with the exception: an ActionError is passed on, anything else becomes `runtime` (and is logged).
    void reject(std::exception_ptr error) const;
    template <class E>
    void fail(E error) const {
        reject(std::make_exception_ptr(std::move(error)));
    }

private:
    friend class ActionRouter;
    struct State;
    explicit ActionReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Runs on the caller's thread and returns a value (nothing: null) or throws.
using ActionHandler = std::function<std::optional<Json>(const ActionContext&, const Json& args)>;
// Starts the work and answers through `reply` later, from any thread (for handlers that hop to the main loop).
using AsyncActionHandler = std::function<void(const ActionContext&, const Json& args, ActionReply reply)>;

class ActionRouter;
// A module's registration step.
using ActionRegistrar = std::function<void(ActionRouter&)>;

class ActionRouter : public SharedInstance<ActionRouter> {
public:
    // The composition root installs the process's router (`shared()`); bridges are given theirs.
    ActionRouter() = default;
    ActionRouter(const ActionRouter&) = delete;
    ActionRouter& operator=(const ActionRouter&) = delete;

    // A router holding the bridge's own actions, then each registrar's, in order; sealed.
    static std::shared_ptr<ActionRouter> makeSealed(const std::vector<ActionRegistrar>& registrars);

    // The actions this module defines: "ping" answers "pong".
    static void registerBridgeActions(ActionRouter& router);

    // Stores the handler under its (case-sensitive) name, replacing an earlier one. Throws std::logic_error once
    // the table is sealed.
    void registerHandler(const std::string& name, ActionHandler handler);
    void registerAsyncHandler(const std::string& name, AsyncActionHandler handler);
    // Fixes the table; later registrations are refused.
    void seal();
    bool isSealed() const { return sealed_.load(std::memory_order_acquire); }

    bool hasHandler(const std::string& name) const;
    // Registered names in first-registration order.
    std::vector<std::string> names() const;

    // Runs the action and hands its outcome to `done` (on the thread that finishes it). Never throws. An unknown
    // name fails with unimplemented("unimplemented action: " + name) and logs nothing; a thrown ActionError is
    // passed on and logged; any other error is logged (as its error chain for actions beginning with "ocr") and
    // reaches the page as runtime with its own description. A result nested deeper than kMaxJsonDepth fails as
    // runtime("result nested deeper than 512 levels"), logged, before anything copies it.
    void call(const std::string& name, const Json& args, const ActionContext& context,
              std::function<void(ActionOutcome)> done) const;

    // Maps a thrown error of `action` to its outcome, writing the router's log line.
    static ActionOutcome mapError(const std::string& action, std::exception_ptr error);

private:
    const AsyncActionHandler* find(const std::string& name) const;

    mutable std::mutex mutex_;  // guards writes, and reads until sealed
    std::atomic<bool> sealed_{false};
    std::unordered_map<std::string, AsyncActionHandler> handlers_;
    std::vector<std::string> order_;
};

}  // namespace qiro
