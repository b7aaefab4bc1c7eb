/*
 * Finds page actions by name, runs them and turns their results and exceptions into outcomes.
 * Plain handlers are wrapped as asynchronous ones, so a call follows a single path: copy the
 * handler, create the shared reply state, invoke. The reply then settles once, with a value or
 * with an exception that is logged and converted. Until the table is sealed the mutex guards it;
 * afterwards it no longer changes and lookups skip the lock.
 */
#include "bridge/ActionRouter.h"

#include "bridge/ErrorChain.h"
#include "core/Error.h"
#include "foundation/Logger.h"

#include <stdexcept>
#include <typeinfo>

namespace qiro {

// Whoever flips `settled` first owns `done` and may move it out without a lock.
struct ActionReply::State {
    std::string action;
    std::function<void(ActionOutcome)> done;
    std::atomic<bool> settled{false};
};

void ActionReply::resolve(std::optional<Json> value) const {
    // The exchange returns the previous value, so of two threads answering at once exactly one
    // sees false and goes on.
    if (!state_ || state_->settled.exchange(true)) return;
    auto done = std::move(state_->done);
    // Checked before anything copies or prints the result: both recurse once per level.
    if (value && nestsDeeperThan(*value, kMaxJsonDepth)) {
        // The reply is already settled at this point, so the failure goes straight to `done`; a
        // call to reject would be dropped.
        const std::string text = "result nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        logWarn("ActionRouter", "action=" + state_->action + " error=" + text);
        done(ActionOutcome::failure(ActionError::runtime(text)));
        return;
    }
    done(ActionOutcome::success(std::move(value)));
}

void ActionReply::reject(std::exception_ptr error) const {
    if (!state_ || state_->settled.exchange(true)) return;
    auto done = std::move(state_->done);
    done(ActionRouter::mapError(state_->action, error));
}

namespace {

void logFailure(const std::string& action, const std::string& text) {
    logWarn("ActionRouter", "action=" + action + " error=" + text);
}

// Searching backwards from position 0 can match only at the start: "ocrText" passes, "runOcr" does
// not.
bool startsWithOcr(const std::string& name) { return name.rfind("ocr", 0) == 0; }

}  // namespace

// The bridge's actions go in first, so a registrar may replace "ping". Empty registrars are
// skipped, as calling one would throw.
std::shared_ptr<ActionRouter> ActionRouter::makeSealed(const std::vector<ActionRegistrar>& registrars) {
    auto router = std::make_shared<ActionRouter>();
    registerBridgeActions(*router);
    for (const auto& registrar : registrars) {
        if (registrar) registrar(*router);
    }
    router->seal();
    return router;
}

void ActionRouter::registerBridgeActions(ActionRouter& router) {
    router.registerHandler("ping", [](const ActionContext&, const Json&) -> std::optional<Json> { return Json("pong"); });
}

void ActionRouter::registerHandler(const std::string& name, ActionHandler handler) {
    registerAsyncHandler(name, [handler = std::move(handler)](const ActionContext& context, const Json& args,
                                                               ActionReply reply) {
        std::optional<Json> value;
        // Only the handler runs inside the try. If the receiver of the answer throws from resolve,
        // the exception reaches the catch in `call`, where the settled reply ignores it.
        try {
            value = handler(context, args);
        } catch (...) {
            reply.reject(std::current_exception());
            return;
        }
        reply.resolve(std::move(value));
    });
}

void ActionRouter::registerAsyncHandler(const std::string& name, AsyncActionHandler handler) {
    std::lock_guard lock(mutex_);
    // Relaxed order is enough because `seal` writes the flag under this same mutex.
    if (sealed_.load(std::memory_order_relaxed)) {
        throw std::logic_error("action table is fixed; cannot register " + name);
    }
    // A replaced handler keeps its first place: registering a, b, a lists a, b, with the second
    // handler for a.
    if (handlers_.find(name) == handlers_.end()) order_.push_back(name);
    handlers_[name] = std::move(handler);
}

void ActionRouter::seal() {
    std::lock_guard lock(mutex_);
    // The release pairs with the acquire in isSealed: a thread that sees true also sees every
    // earlier registration, which makes reading without the lock sound.
    sealed_.store(true, std::memory_order_release);
}

// Takes no lock: the caller must hold the mutex or have seen the table sealed. The pointer refers
// into the map.
const AsyncActionHandler* ActionRouter::find(const std::string& name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

bool ActionRouter::hasHandler(const std::string& name) const {
    if (isSealed()) return find(name) != nullptr;
    std::lock_guard lock(mutex_);
    return find(name) != nullptr;
}

std::vector<std::string> ActionRouter::names() const {
    if (isSealed()) return order_;
    std::lock_guard lock(mutex_);
    return order_;
}

void ActionRouter::call(const std::string& name, const Json& args, const ActionContext& context,
                        std::function<void(ActionOutcome)> done) const {
    // The handler is copied so that it runs outside the lock; before sealing, it can then use the
    // router itself without a deadlock.
    AsyncActionHandler handler;
    if (isSealed()) {
        if (auto* h = find(name)) handler = *h;
    } else {
        std::lock_guard lock(mutex_);
        if (auto* h = find(name)) handler = *h;
    }
    if (!handler) {
        done(ActionOutcome::failure(ActionError::unimplemented("unimplemented action: " + name)));
        return;
    }
    auto state = std::make_shared<ActionReply::State>();
    state->action = name;
    state->done = std::move(done);
    ActionReply reply(state);
    try {
        handler(context, args, reply);
    } catch (...) {
        // An asynchronous handler that throws before answering fails its call.
        reply.reject(std::current_exception());
    }
}

// Rethrows to select by type, so `error` must not be null. ActionError is caught before
// std::exception, its base, or it would lose its kind.
ActionOutcome ActionRouter::mapError(const std::string& action, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ActionError& e) {
        logFailure(action, e.description());
        return ActionOutcome::failure(e);
    } catch (const ErrorException& e) {
        const Error& err = e.error();
        logFailure(action, startsWithOcr(action) ? describeErrorChain(err) : err.description);
        return ActionOutcome::failure(ActionError::runtime(err.description));
    } catch (const std::exception& e) {
        const std::string description = e.what();
        if (startsWithOcr(action)) {
            // typeid on the caught reference gives the dynamic type of the thrown object, not
            // std::exception.
            logFailure(action, describeErrorChain(Error("std", 0, description, nullptr, typeid(e).name())));
        } else {
            logFailure(action, description);
        }
        return ActionOutcome::failure(ActionError::runtime(description));
    } catch (...) {
        // A thrown value outside std::exception, such as an int, offers no text to pass on.
        const std::string description = "unknown error";
        logFailure(action, startsWithOcr(action) ? describeErrorChain(Error("unknown", 0, description)) : description);
        return ActionOutcome::failure(ActionError::runtime(description));
    }
}

}  // namespace qiro
