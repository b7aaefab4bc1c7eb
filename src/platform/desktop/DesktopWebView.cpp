/*
 * Puts WebKitGTK web views behind the host's web view interface. The factory owns one web context
 * with its own URI scheme and can keep views with a running web process ready; making a view joins
 * a content controller, a fresh or prepared WebKit view and the caller's configuration. Scheme
 * requests arrive at the context and find their page through a weak pointer stored on the WebKit
 * view, while WebKit's signals become calls on weakly held delegates. Scripts and message handlers
 * belong to the content controller, which can move to another WebKit content manager and must do
 * so before the page loads. Results of snapshots and answered script calls are posted to the main
 * loop, not delivered inside WebKit's callback.
 */
#include "platform/desktop/DesktopWebView.h"

#include "core/Dispatch.h"
#include "core/MemoryPages.h"
#include "core/ParallelFor.h"
#include "platform/UrlSchemeTask.h"
#include "platform/desktop/DesktopSchemeTask.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace qiro {

namespace {

// Key of the heap-allocated weak_ptr that makeWebView stores on the WebKit view. A prepared view
// has none until it is handed out, so a lookup on it gives null.
constexpr const char* kViewKey = "qiro-desktop-web-view";
constexpr const char* kFileScheme = "qiro-file";

// The posted value as JSON, built from its JSON text: no recursion over the page's nesting here, and the value is
// read in the message's own JavaScript context. Values JSON cannot carry (undefined, functions) become null. Any
// depth is taken: the bridge refuses a deep body itself, answering a call that left a callback.
Json bodyOf(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value)) return Json();
    char* text = jsc_value_to_json(value, 0);
    if (!text) return Json();
    auto parsed = parseJson(std::string_view(text), kAnyJsonDepth);
    g_free(text);
    // Text the parser refuses becomes null as well, so the handler still hears the message, with a
    // null body.
    return parsed ? std::move(*parsed) : Json();
}

}  // namespace

// ---- content controller ----

struct DesktopUserContentController::Registration {
    // Raw back pointer: the registration lives in its owner's map and goes with it.
    DesktopUserContentController* owner;
    std::string name;
    std::shared_ptr<ScriptMessageHandler> handler;
    // Id of the connection on the current manager; 0 until connect() runs, and a new one after
    // each moveTo().
    gulong signal = 0;
};

DesktopUserContentController::DesktopUserContentController() : manager_(webkit_user_content_manager_new()) {}

// The view holds its own reference to the manager, which can therefore outlive this object. The
// signals are disconnected first because their data are Registrations about to be freed.
DesktopUserContentController::~DesktopUserContentController() {
    for (auto& [name, registration] : handlers_) {
        g_signal_handler_disconnect(manager_, registration->signal);
        webkit_user_content_manager_unregister_script_message_handler(manager_, name.c_str());
    }
    g_object_unref(manager_);
}

// WebKit gets the script and scripts_ keeps a copy, because moveTo() has to add the same scripts
// to another manager. The two null lists mean no address filter.
void DesktopUserContentController::addUserScript(const UserScript& script) {
    WebKitUserScript* user = webkit_user_script_new(
        script.source.c_str(),
        script.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        script.injectionTime == UserScriptInjectionTime::atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                         : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, user);
    // The manager holds its own reference by now; this drops the one from creation.
    webkit_user_script_unref(user);
    scripts_.push_back(script);
}

// False for a null handler, a name already in use or a name WebKit does not register. WebKit is
// asked before the map changes, so a refusal leaves nothing to undo.
bool DesktopUserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                                                           const std::string& name) {
    if (!handler || handlers_.count(name)) return false;
    if (!webkit_user_content_manager_register_script_message_handler(manager_, name.c_str())) return false;
    // Allocated on its own because its address becomes the signal's user data: moving the
    // unique_ptr into the map leaves the object where it is.
    auto registration = std::make_unique<Registration>(Registration{this, name, std::move(handler), 0});
    connect(*registration);
    handlers_.emplace(name, std::move(registration));
    return true;
}

void DesktopUserContentController::connect(Registration& registration) {
    // The part after "::" is the signal's detail, so a registration named "host" is connected to
    // "script-message-received::host" and does not hear the messages of other names.
    const std::string signal = "script-message-received::" + registration.name;
    registration.signal =
        g_signal_connect(manager_, signal.c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                             auto* r = static_cast<Registration*>(data);
                             // WebKitGTK 4.1 tells neither the frame nor the origin of a message. Every "qiro-file"
                             // response forbids frames (Content-Security-Policy: frame-src 'none') and the views
                             // navigate only to the front-end, so a message comes from the top frame, whose address the
                             // bridge checks.
                             ScriptMessage message;
                             message.name = r->name;
                             message.body = bodyOf(webkit_javascript_result_get_js_value(result));
                             message.webView = r->owner->webView_;
                             message.isMainFrame = true;
                             auto handler = r->handler;  // the handler may remove itself
                             // If the handler removes itself, the Registration behind r is freed
                             // during this call, so r must not be read after it.
                             handler->didReceiveScriptMessage(message);
                         }),
                         &registration);
}

// Takes over the content manager of a prepared view. A view's manager is fixed when the view is
// constructed, so the controller goes to the view's manager and brings its handlers and scripts
// along. Moving to the current manager does nothing.
void DesktopUserContentController::moveTo(WebKitUserContentManager* manager) {
    if (manager == manager_) return;
    // The reference this object holds on manager_, dropped by the destructor or by the next move.
    g_object_ref(manager);
    WebKitUserContentManager* old = manager_;
    manager_ = manager;
    for (auto& [name, registration] : handlers_) {
        g_signal_handler_disconnect(old, registration->signal);
        webkit_user_content_manager_unregister_script_message_handler(old, name.c_str());
        webkit_user_content_manager_register_script_message_handler(manager_, name.c_str());
        // Overwrites registration.signal with the id on the new manager, so the old id has to be
        // disconnected before this.
        connect(*registration);
    }
    // addUserScript() appends to scripts_, so the list is moved out first: walking the member
    // itself would grow the vector under the loop.
    const auto scripts = std::move(scripts_);
    scripts_.clear();
    for (const UserScript& script : scripts) addUserScript(script);
    // Released last, since the loop above still disconnects from the old manager.
    g_object_unref(old);
}

// An unknown name is ignored. The entry is erased last: the signal id is read from it, and the
// signal's data pointer stays valid until the disconnect.
void DesktopUserContentController::removeScriptMessageHandler(const std::string& name) {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return;
    g_signal_handler_disconnect(manager_, it->second->signal);
    webkit_user_content_manager_unregister_script_message_handler(manager_, name.c_str());
    handlers_.erase(it);
}

// ---- factory ----

DesktopWebViewFactory::DesktopWebViewFactory(std::string dataDir, FailureStatus failureStatus)
    : failureStatus_(std::move(failureStatus)) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", (dataDir + "/cache").c_str(), nullptr);
    // The context keeps its own reference to the data manager, so the local one can go right
    // after.
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Has to be set before the context starts its first web process, hence here, ahead of any
    // view.
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Registered once for the whole context: requests of every view in it reach the same callback,
    // which finds the page from the request and does not use the pointer passed here.
    webkit_web_context_register_uri_scheme(
        context_, kFileScheme, reinterpret_cast<WebKitURISchemeRequestCallback>(&handleSchemeRequest), this, nullptr);
    // Without these two entries, WebKit would treat the scheme's pages as insecure and would
    // refuse cross-origin requests to the scheme.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kFileScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kFileScheme);
}

DesktopWebViewFactory::~DesktopWebViewFactory() {
    // The timer and the prepared views' signals carry a raw pointer to this factory, so both are
    // cut before the members go.
    if (refill_) g_source_remove(refill_);
    for (const Prepared& p : prepared_) {
        g_signal_handlers_disconnect_by_data(p.view, this);
        letGo(p.view);
    }
    g_object_unref(context_);
}

// Ends a view the factory still owns: destroy makes the widget let go of its resources, unref
// drops the reference that prepare() took with ref_sink.
void DesktopWebViewFactory::letGo(WebKitWebView* view) {
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
}

// The count is a function asked anew before each view, so the wanted number can change over time.
// With a count of 2 and one view prepared, prepare() runs once. A lower count drops no view, and
// an empty function only stops further filling.
void DesktopWebViewFactory::keepProcessesReady(std::function<std::size_t()> count) {
    preparedCount_ = std::move(count);
    while (preparedCount_ && prepared_.size() < preparedCount_()) prepare();
}

// Counts the views whose empty document has finished loading; prepared_ may hold more that are
// still starting.
std::size_t DesktopWebViewFactory::readyProcesses() const {
    return static_cast<std::size_t>(
        std::count_if(prepared_.begin(), prepared_.end(), [](const Prepared& p) { return p.ready; }));
}

// Starts a web process ahead of need by loading an empty document into a view without a page. The
// view enters prepared_ as not ready and becomes ready when that load finishes; until then
// takePrepared() passes over it.
void DesktopWebViewFactory::prepare() {
    auto* manager = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", manager, nullptr));
    // The view holds the manager now; a controller taking the view later gets the manager back
    // from it.
    g_object_unref(manager);
    // Turns the new widget's floating reference into an owned one. That reference travels with the
    // pointer, to letGo() or through takePrepared() to the DesktopWebView.
    g_object_ref_sink(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* loaded, WebKitLoadEvent event, gpointer data) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         auto* self = static_cast<DesktopWebViewFactory*>(data);
                         // Looked up by view pointer, since entries change place as the vector
                         // grows or loses elements.
                         for (Prepared& p : self->prepared_) {
                             if (p.view == loaded) p.ready = true;
                         }
                         if (self->readyListener_) self->readyListener_(self->readyProcesses());
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* ended, WebKitWebProcessTerminationReason, gpointer data) {
                         auto* self = static_cast<DesktopWebViewFactory*>(data);
                         auto it = std::find_if(self->prepared_.begin(), self->prepared_.end(),
                                                [ended](const Prepared& p) { return p.view == ended; });
                         if (it == self->prepared_.end()) return;
                         // Erased at once, so that a view without a process cannot be handed out.
                         // No replacement starts here: the number is made up at the next refill.
                         self->prepared_.erase(it);
                         g_signal_handlers_disconnect_by_data(ended, self);
                         // After the signal's emission, which still holds the view.
                         g_idle_add(
                             +[](gpointer v) -> gboolean {
                                 letGo(static_cast<WebKitWebView*>(v));
                                 return G_SOURCE_REMOVE;
                             },
                             ended);
                     }),
                     this);
    // An empty document of the pages' own scheme, so that a page loaded in its place keeps the process.
    webkit_web_view_load_html(view, "<!DOCTYPE html><title></title>", (std::string(kFileScheme) + ":///").c_str());
    // The finished event comes later from the main loop, so the entry is in place when the signal
    // handler looks for it.
    prepared_.push_back(Prepared{view, false});
}

// Hands out the first ready view together with its reference, or null when none is ready; the
// caller then builds a new view instead.
WebKitWebView* DesktopWebViewFactory::takePrepared() {
    auto it = std::find_if(prepared_.begin(), prepared_.end(), [](const Prepared& p) { return p.ready; });
    if (it == prepared_.end()) return nullptr;
    WebKitWebView* view = it->view;
    prepared_.erase(it);
    // The view is no longer the factory's: its next loads and the end of its process concern the
    // DesktopWebView that connects to it.
    g_signal_handlers_disconnect_by_data(view, this);
    return view;
}

// Without a count from keepProcessesReady() nothing is refilled.
void DesktopWebViewFactory::refillLater() {
    if (!preparedCount_) return;
    // Later than the pages just made, which are starting now: from the last such page on.
    if (refill_) g_source_remove(refill_);
    // Each call restarts the wait: pages made at 0 s and 1 s lead to one refill at about 3 s.
    refill_ = g_timeout_add_seconds(
        2,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<DesktopWebViewFactory*>(data);
            // Cleared first, because returning G_SOURCE_REMOVE ends this source: a stale id would
            // be removed again by the next refillLater() or by the destructor.
            self->refill_ = 0;
            while (self->prepared_.size() < self->preparedCount_()) self->prepare();
            return G_SOURCE_REMOVE;
        },
        this);
}

// Deletes the folders named "webkit-<pid>-<digits>" of this process under the user's runtime
// directory. For process 4321, "webkit-4321-17" goes, while "webkit-4321-", "webkit-4321-a" and
// "webkit-43210-1" stay.
void DesktopWebViewFactory::removeSandboxFolders() {
    namespace fs = std::filesystem;
    const fs::path instances = fs::path(g_get_user_runtime_dir()) / ".flatpak";
    const std::string prefix = "webkit-" + std::to_string(::getpid()) + "-";
    std::error_code ec;
    // With the error code form nothing is thrown: a missing directory skips the loop and an error
    // while stepping ends it.
    for (fs::directory_iterator it(instances, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() ||
            name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
            continue;
        }
        std::error_code kind;
        // is_directory() follows links, so a link to a folder has to be ruled out separately.
        if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
        // An error code of its own: put into ec, one folder that cannot be removed would end the
        // loop.
        std::error_code removed;
        fs::remove_all(it->path(), removed);
    }
}

std::shared_ptr<UserContentController> DesktopWebViewFactory::makeContentController() {
    return std::make_shared<DesktopUserContentController>();
}

// Works on a copy of the configuration, since a missing content controller is filled in. Throws
// std::invalid_argument for a controller of another kind; the unchecked casts here and in the
// view's constructor rely on that test.
std::shared_ptr<WebView> DesktopWebViewFactory::makeWebView(const WebViewConfiguration& configuration) {
    auto config = configuration;
    if (!config.contentController) config.contentController = makeContentController();
    if (!std::dynamic_pointer_cast<DesktopUserContentController>(config.contentController)) {
        throw std::invalid_argument("a desktop web view needs a desktop content controller");
    }
    WebKitWebView* prepared = nullptr;
    if (config.preparedProcess) {
        // Null when no view is ready, in which case the constructor creates one. The refill is
        // scheduled either way.
        prepared = takePrepared();
        refillLater();
    }
    auto view = std::make_shared<DesktopWebView>(context_, std::move(config), failureStatus_, prepared);
    std::static_pointer_cast<DesktopUserContentController>(view->contentController())->setWebView(view);
    // Set after construction, because a weak_ptr needs the finished shared object. It does not
    // keep the view alive, and ~DesktopWebView deletes it.
    g_object_set_data(G_OBJECT(view->webKitView()), kViewKey, new std::weak_ptr<DesktopWebView>(view));
    return view;
}

void DesktopWebViewFactory::handleSchemeRequest(WebKitURISchemeRequest* request, void*) {
    auto view = DesktopWebView::fromWebKitView(webkit_uri_scheme_request_get_web_view(request));
    // Also the answer for a view whose DesktopWebView is already gone: the request is failed, not
    // left open.
    if (!view) return DesktopSchemeTask::failRequest(request, "no page for this request");
    view->startSchemeTask(request);
}

// ---- web view ----

struct DesktopWebView::Signals {
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
        // Holds a reference for the whole callback: the delegate may drop the last other one, and
        // self is still used afterwards. The other signal handlers do the same.
        auto self = static_cast<DesktopWebView*>(data)->shared_from_this();
        // FALSE leaves other decisions, such as those on responses and new windows, to WebKit's
        // default handling.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* navigation =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
        NavigationAction action;
        if (const char* uri = webkit_uri_request_get_uri(request)) action.url = uri;
        auto delegate = self->navigationDelegate_.lock();
        // Only an explicit cancel stops the navigation; without a living delegate it goes ahead.
        if (delegate && delegate->decidePolicy(*self, action) == NavigationPolicy::cancel) {
            webkit_policy_decision_ignore(decision);
        } else {
            webkit_policy_decision_use(decision);
        }
        return TRUE;
    }

    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto self = static_cast<DesktopWebView*>(data)->shared_from_this();
        // loading_ is set by load() alone and cleared by the first outcome. A load that failed or
        // timed out, or one the page started itself after that, is therefore not reported as
        // finished.
        if (event != WEBKIT_LOAD_FINISHED || !self->loading_) return;
        // A failed load ends with FINISHED too, after load-failed.
        self->finishLoad();
        if (auto delegate = self->navigationDelegate_.lock()) delegate->didFinishNavigation(*self);
    }

    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
        auto self = static_cast<DesktopWebView*>(data)->shared_from_this();
        // Read before finishLoad() clears it. After a time-out it is already false, so the failure
        // that stop_loading causes is not reported a second time.
        const bool wasLoading = self->loading_;
        self->finishLoad();
        if (!wasLoading) return TRUE;
        const Error failure(g_quark_to_string(error->domain), error->code, error->message);
        if (auto delegate = self->navigationDelegate_.lock()) {
            // Before the load is committed the old page is still in place, which makes this a
            // provisional failure; later stages count as a failure of the page itself.
            if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
                delegate->didFailProvisionalNavigation(*self, failure);
            } else {
                delegate->didFailNavigation(*self, failure);
            }
        }
        return TRUE;  // no built-in error page
    }

    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* navigation, gpointer data) {
        auto self = static_cast<DesktopWebView*>(data)->shared_from_this();
        NavigationAction action;
        if (const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation))) {
            action.url = uri;
        }
        // The delegate decides what the request becomes (the host opens web addresses in the browser); the page
        // never gets a native window of its own.
        if (auto delegate = self->uiDelegate_.lock()) delegate->createWebView(*self, action);
        return nullptr;
    }

    // Only passes the page's wish on: the view itself stays until its owner lets it go.
    static void close(WebKitWebView*, gpointer data) {
        auto self = static_cast<DesktopWebView*>(data)->shared_from_this();
        if (auto delegate = self->uiDelegate_.lock()) delegate->webViewDidClose(*self);
    }

    static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto self = static_cast<DesktopWebView*>(data)->shared_from_this();
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                               : "was terminated";
        // Ends the load state before the report. Unlike loadFailed, the report below does not
        // depend on a load being under way, since a page at rest loses its process too.
        self->finishLoad();
        // The page is gone: its owner hears it as a failed navigation.
        if (auto delegate = self->navigationDelegate_.lock()) {
            delegate->didFailNavigation(
                *self, Error("WebKitWebProcess", static_cast<int>(reason), std::string("the web process ") + why));
        }
    }

    static gboolean contextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        // TRUE tells WebKit not to show the menu. Connected only when the configuration suppresses
        // it.
        return TRUE;
    }
};

// Adopts a prepared view or creates one in the given context. Both ways leave view_ with one owned
// reference, which the destructor drops.
DesktopWebView::DesktopWebView(WebKitWebContext* context, WebViewConfiguration configuration,
                               DesktopWebViewFactory::FailureStatus failureStatus, WebKitWebView* prepared)
    : config_(std::move(configuration)), failureStatus_(std::move(failureStatus)) {
    auto controller = std::static_pointer_cast<DesktopUserContentController>(config_.contentController);
    if (prepared) {
        // Its content manager came with it: the page's scripts and handlers move there before the page loads.
        controller->moveTo(webkit_web_view_get_user_content_manager(prepared));
        // Takes over the reference from prepare(), so no further one is added.
        view_ = prepared;
    } else {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             controller->manager(), nullptr));
        // Owned from here on, so the view survives being taken out of a container.
        g_object_ref_sink(view_);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings,
                                                                  config_.javaScriptCanOpenWindowsAutomatically);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The signals carry a raw this; the destructor disconnects them by that same pointer.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
    g_signal_connect(view_, "create", G_CALLBACK(Signals::create), this);
    g_signal_connect(view_, "close", G_CALLBACK(Signals::close), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::processTerminated), this);
    if (config_.suppressContextMenu) g_signal_connect(view_, "context-menu", G_CALLBACK(Signals::contextMenu), this);
}

// The order matters: timer, offscreen window and signals are dealt with before the widget is
// destroyed. A signal arriving during destruction would call shared_from_this() on an object
// without owners, which throws.
DesktopWebView::~DesktopWebView() {
    finishLoad();
    leaveOffscreen();
    g_signal_handlers_disconnect_by_data(view_, this);
    // The data was set without a destroy function, so the weak_ptr is taken off and deleted by
    // hand. From here on fromWebKitView() finds nothing for this view.
    if (auto* weak = static_cast<std::weak_ptr<DesktopWebView>*>(g_object_steal_data(G_OBJECT(view_), kViewKey))) {
        delete weak;
    }
    // A view still inside a container is released by it; one of ours alone is destroyed here.
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) {
        gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
    }
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
}

// Null for a null view, for one not tagged by makeWebView and for one whose DesktopWebView is
// being destroyed.
std::shared_ptr<DesktopWebView> DesktopWebView::fromWebKitView(WebKitWebView* view) {
    if (!view) return nullptr;
    auto* weak = static_cast<std::weak_ptr<DesktopWebView>*>(g_object_get_data(G_OBJECT(view), kViewKey));
    return weak ? weak->lock() : nullptr;
}

// Handlers are chosen by scheme from this view's own configuration, although the scheme is
// registered for the whole context. A scheme without a handler fails the request.
void DesktopWebView::startSchemeTask(WebKitURISchemeRequest* request) {
    auto it = config_.urlSchemeHandlers.find(webkit_uri_scheme_request_get_scheme(request));
    if (it == config_.urlSchemeHandlers.end() || !it->second) {
        return DesktopSchemeTask::failRequest(request, "no handler for this scheme");
    }
    auto handler = it->second;
    handler->startTask(std::make_shared<DesktopSchemeTask>(request, failureStatus_));
}

GtkWidget* DesktopWebView::widget() const { return GTK_WIDGET(view_); }

// Fire and forget: without a callback neither the result nor a script error is heard of.
void DesktopWebView::evaluateScript(const std::string& source) {
    webkit_web_view_evaluate_javascript(view_, source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Tells whether the page answered, not what it answered: a script that throws still gives true,
// while an error of any other domain gives false.
void DesktopWebView::evaluateScript(const std::string& source, std::function<void(bool answered)> done) {
    // A C callback carries one pointer, so the function goes to the heap. The completion below
    // puts it in a shared_ptr, which frees it once the posted call is done.
    auto* pending = new std::function<void(bool)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_, source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            std::shared_ptr<std::function<void(bool)>> callback(static_cast<std::function<void(bool)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            // A script error is an answer of a live page too.
            const bool answered = value || (error && error->domain == WEBKIT_JAVASCRIPT_ERROR);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            // Answered on the main loop, as every completion of the host.
            MainLoop::shared().async([callback, answered] { (*callback)(answered); });
        },
        pending);
}

// Null and empty addresses both mean that there is none yet.
std::optional<std::string> DesktopWebView::url() const {
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !*uri) return std::nullopt;
    return std::string(uri);
}

std::string DesktopWebView::title() const {
    const char* title = webkit_web_view_get_title(view_);
    return title ? title : "";
}

Error DesktopWebView::loadTimedOutError() { return Error("WebKitNetworkError", -1001, "The request timed out."); }

// Clears the load state and its timer; calling it again is harmless. It also runs from the
// destructor, when a main loop may no longer be installed, hence the lookup that can give null.
void DesktopWebView::finishLoad() {
    loading_ = false;
    if (loadTimer_) {
        if (auto* loop = MainLoop::sharedIfInstalled()) loop->cancel(loadTimer_);
        loadTimer_ = 0;
    }
}

// A new load replaces the earlier one's timer. The state is set before WebKit is asked, so that
// the signals of this load find loading_ true. A time-out of zero or less means no limit.
void DesktopWebView::load(const std::string& url, Duration timeout) {
    finishLoad();
    loading_ = true;
    // WebKit has no load time-out of its own.
    if (timeout > Duration{0}) {
        // Holds the view weakly, so a waiting timer does not keep a closed page alive.
        loadTimer_ = MainLoop::shared().after(timeout, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->loading_) return;
            self->loadTimer_ = 0;
            // Cleared before stop_loading, whose own load-failed signal then finds no load and
            // stays silent: the delegate hears the time-out only.
            self->loading_ = false;
            webkit_web_view_stop_loading(self->view_);
            if (auto delegate = self->navigationDelegate_.lock()) {
                delegate->didFailProvisionalNavigation(*self, loadTimedOutError());
            }
        });
    }
    webkit_web_view_load_uri(view_, url.c_str());
}

void DesktopWebView::setDrawsBackground(bool draws) {
    // Opaque white, or fully transparent so that what lies behind the view shows through.
    GdkRGBA color = draws ? GdkRGBA{1, 1, 1, 1} : GdkRGBA{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &color);
}

void DesktopWebView::setAllowsBackForwardNavigationGestures(bool allows) {
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view_), allows);
}

void DesktopWebView::setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> delegate) {
    navigationDelegate_ = std::move(delegate);
}

void DesktopWebView::setUIDelegate(std::weak_ptr<WebViewUIDelegate> delegate) { uiDelegate_ = std::move(delegate); }

namespace {

// WebKit's snapshot (cairo ARGB32: premultiplied, B G R A in memory on little-endian machines) as the host's
// premultiplied RGBA image.
Image imageOf(cairo_surface_t* surface) {
    Image image;
    // Finishes pending drawing, as the pixels are read straight from memory below.
    cairo_surface_flush(surface);
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    image.premultiplied = true;
    // Reserved first, so that makePagesPresent() gets the final address: the resize stays within
    // the capacity and does not move the buffer.
    image.rgba.reserve(image.byteCount());
    makePagesPresent(image.rgba.data(), image.byteCount());
    image.rgba.resize(image.byteCount());
    // A surface row may be longer than width * 4 bytes, so rows are read by stride; the image's
    // rows are written without gaps.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Bands of rows side by side: the surface's pages (shared with the web process) are first read here, and
    // their faults take longer than the copy.
    constexpr int kBandRows = 64;
    // Rounded up so that a last partial band counts: 130 rows give (130 + 63) / 64 = 3 bands, the
    // last with rows 128 and 129. No rows give no bands.
    const size_t bands = static_cast<size_t>((image.height + kBandRows - 1) / kBandRows);
    // Each band writes rows of its own, so the bands need no lock.
    parallelFor(bands, [&](size_t band) {
        const int first = static_cast<int>(band) * kBandRows;
        const int last = std::min(image.height, first + kBandRows);
        for (int y = first; y < last; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
            uint8_t* out = image.rgba.data() + static_cast<size_t>(y) * image.width * 4;
            if constexpr (std::endian::native == std::endian::little) {
                // R, G, B, A bytes read as one little-endian word: red and blue trade places, green and alpha
                // stay (a loop the compiler turns into vector code).
                for (int x = 0; x < image.width; ++x) {
                    const uint32_t argb = row[x];
                    // For 0x80402010 (alpha 80, red 40, green 20, blue 10) the parts are
                    // 0x80002000, 0x40 and 0x100000, together 0x80102040, which lies in memory as
                    // 40 20 10 80: red, green, blue, alpha.
                    const uint32_t rgba = (argb & 0xff00ff00u) | ((argb >> 16) & 0xffu) | ((argb & 0xffu) << 16);
                    std::memcpy(out + static_cast<size_t>(x) * 4, &rgba, 4);
                }
                continue;
            }
            // For big-endian machines. The shifts work on the word's value, so the bytes come out
            // as R, G, B, A whatever the machine's order.
            for (int x = 0; x < image.width; ++x) {
                const uint32_t argb = row[x];
                out[x * 4 + 0] = static_cast<uint8_t>(argb >> 16);
                out[x * 4 + 1] = static_cast<uint8_t>(argb >> 8);
                out[x * 4 + 2] = static_cast<uint8_t>(argb);
                out[x * 4 + 3] = static_cast<uint8_t>(argb >> 24);
            }
        }
    });
    return image;
}

// What a snapshot carries through WebKit's C callback, on the heap from takeSnapshot() until the
// completion has run.
struct SnapshotRequest {
    std::weak_ptr<DesktopWebView> view;
    std::function<void(std::optional<Image>, std::optional<Error>)> completion;
};

}  // namespace

// The size to lay the page out at: the window's frame, else the widget's own allocation, else the
// default. A window that is gone or smaller than 1 by 1 is passed over.
Size DesktopWebView::renderSize() const {
    if (auto window = window_.lock()) {
        const Size size = window->frame().size;
        if (size.width >= 1 && size.height >= 1) return size;
    }
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
    // GTK reports 1 by 1 for a widget that was never given a size, so that does not count as one.
    if (allocation.width > 1 && allocation.height > 1) return Size{double(allocation.width), double(allocation.height)};
    return kDefaultRenderSize;
}

// Leaves a mapped view where it is. Otherwise the view moves into the offscreen window, which is
// kept for later snapshots until leaveOffscreen().
void DesktopWebView::ensureMapped() {
    if (gtk_widget_get_mapped(GTK_WIDGET(view_))) return;
    // A view no window shows is rendered in an offscreen window of its render size: WebKit cannot snapshot a
    // never-mapped view, and lays a view without a size out 200 px wide.
    const Size size = renderSize();
    if (!offscreen_) {
        offscreen_ = gtk_offscreen_window_new();
        // GTK holds a toplevel window itself; this is a reference of our own, which is why
        // leaveOffscreen() both destroys and unrefs.
        g_object_ref_sink(offscreen_);
    }
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_)); parent && parent != offscreen_) {
        // A widget has one parent at most, so it leaves an unmapped container first; the reference
        // in view_ keeps it alive in between.
        gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
    }
    if (!gtk_widget_get_parent(GTK_WIDGET(view_))) gtk_container_add(GTK_CONTAINER(offscreen_), GTK_WIDGET(view_));
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(size.width), static_cast<int>(size.height));
    gtk_widget_show_all(offscreen_);
}

// Gives the view back without a parent, ready for another container. Does nothing when there is no
// offscreen window.
void DesktopWebView::leaveOffscreen() {
    if (!offscreen_) return;
    // The view must be out before the window is destroyed, since destroying a container destroys
    // its children too.
    if (gtk_widget_get_parent(GTK_WIDGET(view_)) == offscreen_) {
        gtk_container_remove(GTK_CONTAINER(offscreen_), GTK_WIDGET(view_));
    }
    // Lifts the size set for snapshots, which would otherwise stay as a minimum size in the next
    // container.
    gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
    gtk_widget_destroy(offscreen_);
    g_object_unref(offscreen_);
    offscreen_ = nullptr;
}

// Captures the visible region of the view. Only the size of rect is used, and only while the view
// sits in the offscreen window; a view shown in a real window keeps the size it has there.
void DesktopWebView::takeSnapshot(const Rect& rect, double scale,
                                  std::function<void(std::optional<Image>, std::optional<Error>)> completion) {
    // The page is drawn at the size of the rectangle asked for; WebKitGTK snapshots at the view's own scale, so
    // `scale` is the display's and needs no further step here.
    (void)scale;
    ensureMapped();
    // Runs after ensureMapped(), which sets the render size: a rectangle of at least 1 by 1
    // replaces it, a smaller one leaves it.
    if (rect.size.width >= 1 && rect.size.height >= 1 && gtk_widget_get_parent(GTK_WIDGET(view_)) == offscreen_) {
        gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(rect.size.width),
                                    static_cast<int>(rect.size.height));
    }
    auto* request = new SnapshotRequest{weak_from_this(), std::move(completion)};
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::shared_ptr<SnapshotRequest> r(static_cast<SnapshotRequest*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::optional<Image> image;
            std::optional<Error> failure;
            if (surface) {
                image = imageOf(surface);
                // The pixels have been copied into the image by now, so the surface can go.
                cairo_surface_destroy(surface);
            } else {
                // Exactly one of image and failure is set. The fixed texts and code 0 stand in
                // when WebKit gives neither a surface nor an error.
                failure = Error(error ? g_quark_to_string(error->domain) : "WebKitSnapshotError",
                                error ? error->code : 0, error ? error->message : "the snapshot failed");
            }
            if (error) g_error_free(error);
            // Answered on the main loop, as every completion of the host.
            MainLoop::shared().async([r, image = std::move(image), failure = std::move(failure)]() mutable {
                r->completion(std::move(image), std::move(failure));
            });
        },
        request);
}

}  // namespace qiro
