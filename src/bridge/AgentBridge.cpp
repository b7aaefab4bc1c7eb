/*
 * Takes the script messages of one page, checks that they come from the front-end page and turns
 * them into native work. didReceiveScriptMessage checks the origin and handleMessage dispatches by
 * name; a call runs on an executor, its outcome returns to the main loop, and sendReply hands it
 * to the page as a script. Web view and window are held weakly, so code that needs one locks it
 * first and does nothing when it is gone. makeContentController sets neither: setWebView must
 * follow before replies can go out, and setWindow before the window messages have an effect.
 */
#include "bridge/AgentBridge.h"

#include "bridge/BootstrapScript.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "core/UrlText.h"
#include "foundation/Logger.h"
#include "platform/Appearance.h"
#include "platform/UrlOpener.h"
#include "platform/Window.h"
#include "platform/WindowPreferences.h"

#include <filesystem>
#include <stdexcept>

namespace qiro {

namespace {

// The printed form of a received value for log lines (invalid UTF-8 shown as U+FFFD).
std::string printable(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Invalid bytes are repaired by a round trip: the text is written as JSON with replacement
// characters and parsed back into a plain string. Without the replace handler, dump would throw on
// such bytes. If the parse fails, the result is an empty string.
std::string validUtf8(const std::string& text) {
    if (isValidUtf8(text)) return text;
    auto repaired = parseJson(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
    return repaired && repaired->is_string() ? repaired->get<std::string>() : std::string();
}

// The URL's scheme in lower case, when the text reads as an absolute URL (a valid scheme, no white space or
// control characters); nothing otherwise.
std::optional<std::string> urlScheme(const std::string& url) {
    // The bytes are read as unsigned: as signed char, those of a non-ASCII character would be
    // negative and count as control characters.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    }
    if (!isValidUtf8(url)) return std::nullopt;
    auto parts = splitUrl(url);
    if (!parts) return std::nullopt;
    return std::move(parts->scheme);
}

// Only web and mail addresses go to the system's default handler.
bool isOpenable(const std::string& url, const std::string& scheme) {
    const std::string rest = url.substr(scheme.size() + 1);
    if (scheme == "http" || scheme == "https") {
        if (rest.rfind("//", 0) != 0) return false;
        const size_t end = rest.find_first_of("/?#", 2);
        return end == std::string::npos ? rest.size() > 2 : end > 2;
    }
    if (scheme == "mailto") return !rest.empty();
    return false;
}

}  // namespace

const std::array<std::string, 8>& AgentBridge::messageNames() {
    // The size is part of the type, so a new name needs it changed here and in the header, and a
    // branch in handleMessage; without the branch its messages are only logged as unknown.
    static const std::array<std::string, 8> names = {"qiro_call",         "qiro_broadcast", "qiro_popup",
                                                     "qiro_openurl",      "qiro_overlay_done", "qiro_log",
                                                     "qiro_drag",         "qiro_zoom"};
    return names;
}

bool AgentBridge::isOpenableUrl(const std::string& url) {
    auto scheme = urlScheme(url);
    return scheme && isOpenable(url, *scheme);
}

AgentBridge::AgentBridge(std::string winId, std::shared_ptr<const BridgeServices> services)
    : winId_(std::move(winId)), services_(std::move(services)) {}

AgentBridge::ContentController AgentBridge::makeContentController(const std::string& winId, bool isDev,
                                                                  std::shared_ptr<const BridgeServices> services) {
    // Checked once here, so that the handlers can use router, hub and menus without a test; the
    // optional services are tested where they are used.
    if (!services || !services->router || !services->hub || !services->menus || !services->webViews) {
        throw std::invalid_argument("a bridge needs its router, hub, menus and web view factory");
    }
    // The constructor is private, so std::make_shared cannot reach it. A shared_ptr must own the
    // bridge, because handleCall relies on weak_from_this().
    auto bridge = std::shared_ptr<AgentBridge>(new AgentBridge(winId, services));
    std::shared_ptr<UserContentController> controller = services->webViews->makeContentController();

    BootstrapConfig config;
    // Without an appearance service the page starts with the light theme.
    const bool dark = services->appearance && services->appearance->effectiveScheme() == ColorScheme::dark;
    config.theme = dark ? "dark" : "light";
    config.isBeta = services->isBetaChannel;
    config.isDev = isDev;
    config.supportsLaunchAtLogin = services->supportsLaunchAtLogin;
    config.winId = winId;
    controller->addUserScript({buildBootstrapScript(config), UserScriptInjectionTime::atDocumentStart, true});

    for (const auto& name : messageNames()) controller->addScriptMessageHandler(bridge, name);
    return {controller, bridge};
}

MainLoop& AgentBridge::loop() const { return services_->loop ? *services_->loop : MainLoop::shared(); }

bool AgentBridge::isFrontEndPage(const std::string& url, const std::string& indexPath) {
    // An unset index path matches no page, so didReceiveScriptMessage then refuses every message.
    if (indexPath.empty()) return false;
    // "qiro-file:///<path>": an empty authority (a host is refused) and an absolute path.
    const auto parts = splitUrl(url);
    if (!parts || parts->scheme != "qiro-file" || parts->authority != std::string()) return false;
    if (parts->path.empty() || parts->path[0] != '/') return false;
    // Decoding comes before the comparison, so "/app/my%20web/./index.html" equals "/app/my
    // web/index.html". The normalization works on the text alone: "." and ".." are folded, but
    // symbolic links are not followed.
    auto path = percentDecode(parts->path);
    if (!path || path->find('\0') != std::string::npos) return false;
    return std::filesystem::path(*path).lexically_normal() == std::filesystem::path(indexPath).lexically_normal();
}

void AgentBridge::didReceiveScriptMessage(const ScriptMessage& message) {
    // The view named by the message comes first, the bridge's own is the fallback. A view without
    // an address fails the test, and the frame's address, when the message has one, must match as
    // well as the view's.
    auto view = message.webView.lock();
    if (!view) view = webView_.lock();
    const auto pageUrl = view ? view->url() : std::nullopt;
    const bool fromFrontEnd = view && message.isMainFrame && pageUrl &&
                              isFrontEndPage(*pageUrl, services_->frontEndIndexPath) &&
                              (!message.frameUrl || isFrontEndPage(*message.frameUrl, services_->frontEndIndexPath));
    if (!fromFrontEnd) {
        logWarn("AgentBridge", "message from outside the front-end ignored name=" + validUtf8(message.name));
        return;
    }
    handleMessage(message.name, message.body);
}

// Makes no origin check of its own; didReceiveScriptMessage does that before it calls here, and a
// direct caller must see to it itself.
void AgentBridge::handleMessage(const std::string& name, const Json& body) {
    // Refused before anything else reads the body: copying and printing JSON recurse once per level.
    if (nestsDeeperThan(body, kMaxMessageJsonDepth)) {
        refuseDeepMessage(name, body);
        return;
    }
    if (name == "qiro_call") {
        handleCall(body);
    } else if (name == "qiro_broadcast") {
        handleBroadcast(body);
    } else if (name == "qiro_popup") {
        if (!body.is_object()) return;
        services_->menus->show(body, winId_);
    } else if (name == "qiro_openurl") {
        handleOpenUrl(body);
    } else if (name == "qiro_overlay_done") {
        handleOverlayDone(body);
    } else if (name == "qiro_log") {
        if (body.is_string()) logDebug("Renderer", body.get<std::string>());
    } else if (name == "qiro_drag") {
        handleDrag();
    } else if (name == "qiro_zoom") {
        handleZoom();
    } else {
        logWarn("AgentBridge", "unknown message name=" + validUtf8(name));
    }
}

void AgentBridge::refuseDeepMessage(const std::string& name, const Json& body) {
    const std::string limit = std::to_string(kMaxMessageJsonDepth);
    logWarn("AgentBridge", "message nested deeper than " + limit + " levels refused name=" + printable(Json(name)));
    // Only qiro_call has a reply, so the other messages end with the log line.
    if (name != "qiro_call" || !body.is_object()) return;
    // A call that left a way to answer gets its failure; only the top level of the body is read.
    auto callback = body.find("callback");
    if (callback == body.end() || !callback->is_string()) return;
    auto action = body.find("action");
    const std::string actionName = action != body.end() && action->is_string() ? action->get<std::string>() : "";
    sendReply(callback->get<std::string>(), actionName,
              ActionOutcome::failure(ActionError::invalidArguments("message nested deeper than " + limit + " levels")));
}

void AgentBridge::handleCall(const Json& body) {
    // Null means the field is absent, so the test below can tell a missing callback from a usable
    // one. A body that is not an object leaves both null and is logged and dropped.
    const Json* action = nullptr;
    const Json* callback = nullptr;
    if (body.is_object()) {
        if (auto it = body.find("action"); it != body.end()) action = &*it;
        if (auto it = body.find("callback"); it != body.end()) callback = &*it;
    }
    if (!callback || !callback->is_string() || !action || !action->is_string()) {
        logWarn("AgentBridge", "callAction missing fields body=" + printable(body));
        // A page that left a way to answer gets one.
        if (callback && callback->is_string()) {
            sendReply(callback->get<std::string>(), "",
                      ActionOutcome::failure(ActionError::invalidArguments("qiro_call requires (action, callback)")));
        }
        return;
    }

    std::string name = action->get<std::string>();
    std::string cb = callback->get<std::string>();
    // Missing params, or params of another type, become an empty array, so the router gets an
    // array in either case.
    Json params = Json::array();
    if (auto it = body.find("params"); it != body.end() && it->is_array()) params = *it;
    ActionContext context{webView_, window_, winId_};

    // The work may outlive the page, so it holds the services strongly but the bridge weakly, and
    // a late outcome for a destroyed bridge is dropped. The bridge is locked only inside the task
    // on the main loop, because sendReply reads webView_ and evaluates a script. The loop travels
    // as a plain pointer and must outlive every running call.
    std::weak_ptr<AgentBridge> weak = weak_from_this();
    MainLoop* mainLoop = &loop();
    Executor& executor = services_->callExecutor ? *services_->callExecutor : TaskPool::shared();
    executor.async([services = services_, name, params = std::move(params), context = std::move(context), weak, cb,
                    mainLoop]() mutable {
        services->router->call(name, params, context, [weak, cb, name, mainLoop](ActionOutcome outcome) {
            mainLoop->async([weak, cb, name, outcome = std::move(outcome)] {
                if (auto self = weak.lock()) self->sendReply(cb, name, outcome);
            });
        });
    });
}

std::string AgentBridge::errorText(const std::string& action, const ActionError& error) {
    if (!error.description().empty()) return error.description();
    return action.empty() ? std::string("call failed") : "action '" + action + "' failed";
}

std::optional<std::string> AgentBridge::makeCallbackScript(const Json& envelope) {
    // The guard in front of the call makes the script do nothing in a page that has not defined
    // the callback function.
    auto text = toPageText(envelope, kMaxMessageJsonDepth);
    if (!text) return std::nullopt;
    return "window.__qiro_native_callback__ && window.__qiro_native_callback__(" + *text + ");";
}

void AgentBridge::sendReply(const std::string& callback, const std::string& action, const ActionOutcome& outcome) {
    auto view = webView_.lock();
    if (!view) return;
    Json payload = Json::object();
    if (outcome.ok()) {
        // A success without a value sends null as data, so the page has to look at err, not data,
        // to tell success from failure.
        payload["err"] = nullptr;
        payload["data"] = outcome.value.value_or(Json());
    } else {
        payload["err"] = errorText(action, *outcome.error);
        payload["data"] = nullptr;
    }
    Json envelope = Json::object();
    envelope["cb"] = callback;
    envelope["payload"] = std::move(payload);
    auto script = makeCallbackScript(envelope);
    if (!script) {
        // The page still needs an answer when the result cannot be serialized, so the payload is
        // replaced by an error text and the script built again. The action name is repaired first,
        // since invalid bytes in it would spoil the second attempt too.
        const std::string name = validUtf8(action);
        logWarn("AgentBridge",
                "reply cannot be serialized action=" + printable(Json(action)) + " cb=" + printable(Json(callback)));
        envelope["payload"] = Json{{"err", "result of action '" + name + "' cannot be serialized"}, {"data", nullptr}};
        script = makeCallbackScript(envelope);
        if (!script) return;  // the callback id itself cannot travel back
    }
    view->evaluateScript(*script);
}

void AgentBridge::handleBroadcast(const Json& body) {
    if (!body.is_object()) return;
    auto event = body.find("event");
    if (event == body.end() || !event->is_string()) return;
    Json args = Json::array();
    if (auto it = body.find("args"); it != body.end() && it->is_array()) args = *it;
    Json configs = Json::object();
    if (auto it = body.find("configs"); it != body.end() && it->is_object()) configs = *it;
    // The sender is this page, whatever the page claims.
    configs["win_id"] = winId_;
    services_->hub->handlePageBroadcast(event->get<std::string>(), args, configs);
}

void AgentBridge::handleOpenUrl(const Json& body) {
    if (!body.is_object()) return;
    auto it = body.find("url");
    if (it == body.end() || !it->is_string()) return;
    const std::string url = it->get<std::string>();
    // Text that does not read as an absolute URL is dropped without a log line. What reaches the
    // refusal below is therefore valid UTF-8 without spaces or control characters.
    auto scheme = urlScheme(url);
    if (!scheme) return;
    if (!isOpenable(url, *scheme)) {
        logWarn("AgentBridge", "openUrl refused url=" + url);
        return;
    }
    if (services_->urlOpener) services_->urlOpener->open(url);
}

void AgentBridge::handleOverlayDone(const Json& body) {
    auto window = window_.lock();
    if (!window || !services_->overlayDone) return;
    // The task owns copies of the body and the services and a strong reference to the window, so
    // all three still exist when it runs, even if the bridge has been detached by then.
    loop().async([services = services_, body, window] { services->overlayDone(body, window); });
}

void AgentBridge::handleDrag() {
    auto window = window_.lock();
    if (!window || !services_->input) return;
    // The message carries no mouse event, so the drag starts from the one being handled now. If
    // that is no longer a left press or drag, the message has no effect.
    auto event = services_->input->currentEvent();
    if (!event) return;
    if (event->type == InputEventType::leftMouseDown || event->type == InputEventType::leftMouseDragged) {
        window->performWindowDrag(*event);
    }
}

void AgentBridge::handleZoom() {
    auto window = window_.lock();
    if (!window) return;
    // The stored action wins over the miniaturize flag, which is read only when no action is
    // stored. With nothing stored and the flag true the window miniaturizes; with "Maximize"
    // stored it zooms, whatever the flag says. Values other than "Minimize" and "None" zoom as
    // well.
    std::string action = "Maximize";
    if (const auto& prefs = services_->windowPreferences) {
        if (auto stored = prefs->actionOnDoubleClick()) {
            action = *stored;
        } else if (prefs->miniaturizeOnDoubleClick().value_or(false)) {
            action = "Minimize";
        }
    }
    if (action == "Minimize") {
        // A window that cannot be miniaturized stays as it is; it does not fall through to
        // zooming.
        if (window->hasStyle(WindowStyle::miniaturizable)) window->miniaturize();
        return;
    }
    if (action == "None") return;
    if (!window->hasStyle(WindowStyle::resizable)) return;
    if (auto controller = window->controller()) {
        controller->toggleZoom();
    } else {
        window->zoom();
    }
}

void AgentBridge::detach() {
    auto view = webView_.lock();
    if (!view) {
        window_.reset();
        return;
    }
    services_->hub->unregister(view);
    // The queued task holds the content controller itself, because webView_ is cleared below
    // before the task runs. Until then the handlers stay registered, but replies already find no
    // web view.
    loop().async([controller = view->contentController()] {
        if (!controller) return;
        for (const auto& name : messageNames()) controller->removeScriptMessageHandler(name);
    });
    webView_.reset();
    window_.reset();
}

}  // namespace qiro
