/*
 * Registers the actions that pages can call by name: settings, key-value stores, application,
 * shell hooks and dialogs, plus the groups added by other registrars. registerCommonActions first
 * checks the services, then runs the register functions in turn; the handlers capture the shared
 * services and so keep them alive as long as the router holds them. A plain handler returns its
 * value, or nothing, and reports bad arguments by throwing. An asynchronous handler reads its
 * arguments first and then answers through its ActionReply from a task on the main loop, mostly by
 * way of answerOnMain.
 */
#include "bridge/CommonActionRegistry.h"

#include "bridge/ActionArgs.h"
#include "bridge/CommonActions.h"
#include "bridge/WindowActions.h"
#include "core/Dispatch.h"
#include "core/PathComponent.h"
#include "foundation/AppCoordinatorAccess.h"
#include "foundation/ExportLocationService.h"
#include "foundation/LocalKvService.h"
#include "foundation/Logger.h"
#include "foundation/SessionKvService.h"
#include "foundation/SettingsService.h"
#include "platform/Alert.h"
#include "platform/Application.h"

#include <stdexcept>

namespace qiro {

namespace {

using Services = std::shared_ptr<const CommonActionServices>;

// Pages cannot change this key through the settings actions: settingsSet refuses it with an error,
// while settingsUpdate drops it from the patch without one.
constexpr const char* kBaseDataDirKey = "base_data_dir";
// The bookmarks of chosen folders live in this dictionary; pages may neither read nor change it.
constexpr const char* kReservedDictionary = "bookmarks";

// Run once before registration, so that the handlers can use these services without null tests.
// Services that may be missing, such as the alerts and the shell hooks, are not listed here and
// have to be tested where they are used.
void requireServices(const CommonActionServices& s) {
    auto need = [](bool present, const char* what) {
        if (!present) throw std::invalid_argument(std::string("common actions need ") + what);
    };
    need(s.settings != nullptr, "the settings");
    need(s.localKv != nullptr, "the local store");
    need(s.sessionKv != nullptr, "the session store");
    need(s.paths != nullptr, "the paths");
    need(s.userFolders != nullptr, "the user folders");
    need(s.exportLocation != nullptr, "the export location");
    need(s.bookmarks != nullptr, "the bookmarks");
    need(s.application != nullptr, "the application");
    need(s.screens != nullptr, "the screens");
    need(s.notifications != nullptr, "the notification centre");
    need(s.loop != nullptr, "the main loop");
}

// The dictionary name of a local key-value action: a string that names one file of the store, and not the
// reserved one.
std::string dictionaryName(const ActionArgs& args, const std::string& failure) {
    // A missing name and one that is not a single path component give the caller's usage text; the
    // reserved name gets a runtime error of its own. The local store handlers must take their
    // dictionary name from here, or the reserved dictionary would be open to them.
    std::string dict = args.requireString(0, failure);
    if (!isSinglePathComponent(dict)) throw ActionError::invalidArguments(failure);
    if (dict == kReservedDictionary) throw ActionError::runtime("dictionary '" + dict + "' is reserved");
    return dict;
}

// A page's log value as text: a string as itself, anything else as compact JSON. Line breaks and other control
// characters are escaped so that a page cannot forge log lines.
std::string logText(const Json& value) {
    const std::string raw = value.is_string() ? value.get<std::string>()
                                         : value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(raw.size());
    for (unsigned char c : raw) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            static const char* hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void registerSettingsActions(ActionRouter& router, const Services& s) {
    ActionRouter::registerBridgeActions(router);  // ping
    router.registerHandler("settingsAll", [s](const ActionContext&, const Json&) -> std::optional<Json> {
        return s->settings->getAll();
    });
    router.registerHandler("settingsGet", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        const std::string key = ActionArgs(json).requireString(0, "settingsGet requires (key: string)");
        return s->settings->get(key);
    });
    router.registerHandler("settingsSet", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        ActionArgs args(json);
        // The count is checked first because the value is dereferenced below without a test.
        args.requireCount(2, "settingsSet requires (key, value)");
        const std::string key = args.requireString(0, "settingsSet requires (key, value)");
        if (key == kBaseDataDirKey) {
            throw ActionError::invalidArguments("base_data_dir must be changed through appSetBaseDataDir");
        }
        s->settings->set(key, *args.at(1));
        return std::nullopt;
    });
    router.registerHandler("settingsUpdate", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        // The patch is a copy, so the key can be erased without touching the arguments. With
        // {"base_data_dir": "/x", "theme": "dark"} only the theme is written; with the first key
        // alone nothing is written, and the call still succeeds.
        Json patch = ActionArgs(json).requireObject(0, "settingsUpdate requires (patch: object)");
        patch.erase(kBaseDataDirKey);
        if (!patch.empty()) s->settings->update(patch);
        return std::nullopt;
    });
}

// Both stores are reached through the same argument pattern: the handler's usage text is the error
// for a missing or wrong argument. The local actions name a dictionary first and then a key; the
// session actions have no dictionary, so their key is argument 0.
void registerKeyValueActions(ActionRouter& router, const Services& s) {
    router.registerHandler("localKvAll", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        return s->localKv->read(dictionaryName(ActionArgs(json), "localKvAll requires (dict)"));
    });
    router.registerHandler("localKvGet", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        ActionArgs args(json);
        const std::string failure = "localKvGet requires (dict, key)";
        // The key is argument 1 and is checked before the dictionary, so a call with a reserved
        // dictionary and no key gets the usage text, not the reserved error.
        const std::string key = args.requireString(1, failure);
        return s->localKv->get(dictionaryName(args, failure), key);
    });
    router.registerHandler("localKvSet", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        ActionArgs args(json);
        const std::string failure = "localKvSet requires (dict, key, value)";
        // Needed before the dereference of argument 2 below. The value may be of any JSON type and
        // is handed to the store as it is, null included.
        args.requireCount(3, failure);
        const std::string key = args.requireString(1, failure);
        s->localKv->set(dictionaryName(args, failure), key, *args.at(2));
        return std::nullopt;
    });
    router.registerHandler("localKvUpdate", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        ActionArgs args(json);
        const std::string failure = "localKvUpdate requires (dict, patch)";
        const Json& patch = args.requireObject(1, failure);
        s->localKv->merge(dictionaryName(args, failure), patch);
        return std::nullopt;
    });
    router.registerHandler("localKvDelete", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        ActionArgs args(json);
        const std::string failure = "localKvDelete requires (dict, key)";
        const std::string key = args.requireString(1, failure);
        s->localKv->remove(dictionaryName(args, failure), key);
        return std::nullopt;
    });
    router.registerHandler("localKvClear", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        s->localKv->clear(dictionaryName(ActionArgs(json), "localKvClear requires (dict)"));
        return std::nullopt;
    });
    router.registerHandler("sessionKvGet", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        return s->sessionKv->get(ActionArgs(json).requireString(0, "sessionKvGet requires (key)"));
    });
    router.registerHandler("sessionKvSet", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        ActionArgs args(json);
        args.requireCount(2, "sessionKvSet requires (key, value)");
        const std::string key = args.requireString(0, "sessionKvSet requires (key, value)");
        const Json& value = *args.at(1);
        // A JSON null is passed on as "no value", unlike in localKvSet, which hands the null
        // itself to its store. The argument must still be present, because the count of two is
        // checked first.
        s->sessionKv->set(key, value.is_null() ? std::nullopt : std::optional<Json>(value));
        return std::nullopt;
    });
}

void registerApplicationActions(ActionRouter& router, const Services& s) {
    router.registerHandler("appIsBeta", [s](const ActionContext&, const Json&) -> std::optional<Json> {
        return Json(s->isBetaChannel);
    });
    router.registerHandler("appQuit", [s](const ActionContext&, const Json&) -> std::optional<Json> {
        // Queued before the reply, so a termination that runs at once leaves the page without one.
        s->loop->async([] {
            AppCoordinatorAccess::shared().quit();
        });
        return std::nullopt;
    });
    router.registerAsyncHandler("appToggleDockIcon", [s](const ActionContext&, const Json& json, ActionReply reply) {
        // Read before the work is queued: the task captures only the resulting flag and not
        // `json`, which is a reference belonging to this call. A wrong argument therefore throws
        // here and never reaches the main loop.
        const bool hide = ActionArgs(json).requireBool(0, "appToggleDockIcon requires (hide: boolean)");
        answerOnMain(*s->loop, std::move(reply), [s, hide]() -> std::optional<Json> {
            s->application->setActivationPolicy(hide ? ActivationPolicy::accessory : ActivationPolicy::regular);
            return std::nullopt;
        });
    });
    // An optional group: without this function the data folder actions are simply not registered.
    if (s->dataFolderActions) s->dataFolderActions(router);
}

// The hooks in `shell` may be empty, so each is tested on the main loop just before its call. A
// missing hook is not an error: the action then answers with no value, with false, or with an
// empty failure list.
void registerShellActions(ActionRouter& router, const Services& s) {
    router.registerAsyncHandler("appUpdateTrayMenu", [s](const ActionContext&, const Json&, ActionReply reply) {
        answerOnMain(*s->loop, std::move(reply), [s]() -> std::optional<Json> {
            if (s->shell.installStatusBar) s->shell.installStatusBar();
            return std::nullopt;
        });
    });
    router.registerAsyncHandler("appGetIsRecordingHotkeys", [s](const ActionContext&, const Json&, ActionReply reply) {
        answerOnMain(*s->loop, std::move(reply), [s]() -> std::optional<Json> {
            return Json(s->shell.isRecordingHotkeys ? s->shell.isRecordingHotkeys() : false);
        });
    });
    router.registerAsyncHandler("appSetIsRecordingHotkeys",
                                [s](const ActionContext&, const Json& json, ActionReply reply) {
                                    // No usable boolean counts as false here and turns the
                                    // recording state off, whereas appToggleDockIcon rejects such
                                    // a call.
                                    const bool recording = ActionArgs(json).boolean(0).value_or(false);
                                    answerOnMain(*s->loop, std::move(reply), [s, recording]() -> std::optional<Json> {
                                        if (s->shell.setRecordingHotkeys) s->shell.setRecordingHotkeys(recording);
                                        return std::nullopt;
                                    });
                                });
    // Gives both shortcut actions the same answer shape, {"failures": [...]}. A missing hook, or
    // one that returns something other than an array, yields an empty list, so the page can read
    // the field as an array in either case.
    auto failures = [](const std::function<Json()>& hook) {
        Json list = hook ? hook() : Json::array();
        if (!list.is_array()) list = Json::array();
        return Json{{"failures", std::move(list)}};
    };
    router.registerAsyncHandler("appUpdateGlobalShortcuts",
                                [s, failures](const ActionContext&, const Json&, ActionReply reply) {
                                    answerOnMain(*s->loop, std::move(reply), [s, failures]() -> std::optional<Json> {
                                        return failures(s->shell.reloadGlobalShortcuts);
                                    });
                                });
    router.registerAsyncHandler("appGetGlobalShortcutFailures",
                                [s, failures](const ActionContext&, const Json&, ActionReply reply) {
                                    answerOnMain(*s->loop, std::move(reply), [s, failures]() -> std::optional<Json> {
                                        return failures(s->shell.currentShortcutFailures);
                                    });
                                });
}

void registerDialogActions(ActionRouter& router, const Services& s) {
    router.registerAsyncHandler("alert", [s](const ActionContext& context, const Json& json, ActionReply reply) {
        ActionArgs args(json);
        // The request is filled before queuing, because `context` and `json` are references that
        // belong to this call; the task takes copies. Missing texts become empty strings.
        AlertRequest request;
        request.parent = context.window;
        request.messageText = args.string(0).value_or("");
        request.informativeText = args.string(1).value_or("");
        // No buttons: the platform's single default button.
        s->loop->async([s, request, reply] {
            // Without an alert service the call is answered at once. Otherwise the reply waits in
            // the callback of present, so the page's call stays open until that callback runs.
            if (!s->alerts) return reply.resolve();
            s->alerts->present(request, [reply](int) { reply.resolve(); });
        });
    });
    router.registerAsyncHandler("confirm", [s](const ActionContext& context, const Json& json, ActionReply reply) {
        ActionArgs args(json);
        // An empty title falls back as a missing one does, so ["Delete?", "", "Yes"] gives the
        // buttons "Yes" and "Cancel".
        auto title = [&args](size_t index, const char* fallback) {
            auto text = args.string(index);
            return text && !text->empty() ? *text : std::string(fallback);
        };
        AlertRequest request;
        request.parent = context.window;
        request.messageText = args.string(0).value_or("");
        request.informativeText = args.string(1).value_or("");
        request.buttons = {title(2, "OK"), title(3, "Cancel")};
        s->loop->async([s, request, reply] {
            // Without an alert service the answer is false, so a page does not take a question
            // that was never shown as confirmed.
            if (!s->alerts) return reply.resolve(Json(false));
            // Button 0 is the first title in request.buttons, so the order set above decides which
            // one means true.
            s->alerts->present(request, [reply](int button) { reply.resolve(Json(button == 0)); });
        });
    });
    router.registerHandler("log", [](const ActionContext&, const Json& json) -> std::optional<Json> {
        std::string line;
        ActionArgs args(json);
        // The arguments are joined by single spaces into one line: ["a", 1, {"b": 2}] is logged as
        // a 1 {"b":2}. A call without arguments logs an empty line.
        for (size_t i = 0; i < args.size(); ++i) {
            if (i > 0) line += ' ';
            line += logText(*args.at(i));
        }
        logDebug("Renderer", line);
        return std::nullopt;
    });
}

}  // namespace

// Runs `body` on the main loop and turns its end into one answer: the returned value resolves the
// reply, an exception rejects it. Whatever `body` captures must still be valid when the task runs,
// after the caller has returned.
void answerOnMain(MainLoop& loop, ActionReply reply, std::function<std::optional<Json>()> body) {
    loop.async([reply = std::move(reply), body = std::move(body)] {
        std::optional<Json> value;
        try {
            value = body();
        } catch (...) {
            reply.reject(std::current_exception());
            return;
        }
        // Outside the try block, so that an exception from resolve cannot lead to a reject after
        // the reply was already used.
        reply.resolve(std::move(value));
    });
}

void registerCommonActions(ActionRouter& router, Services s) {
    // Both checks come before the first registration, so a failure here leaves the router
    // unchanged.
    if (!s) throw std::invalid_argument("common actions need their services");
    requireServices(*s);
    registerSettingsActions(router, s);
    registerKeyValueActions(router, s);
    registerApplicationActions(router, s);
    registerShellActions(router, s);
    registerDialogActions(router, s);
    WindowActions::registerWindowActions(router, s);
    router.registerHandler("getExportLocation", [s](const ActionContext&, const Json&) -> std::optional<Json> {
        // An unset location is answered with an empty string, not null.
        return Json(s->exportLocation->currentExportLocation().value_or(""));
    });
    CommonActions::registerActions(router, s);
    // These groups are optional; without its function a group's actions are not registered.
    if (s->historyActions) s->historyActions(router);
    if (s->presetActions) s->presetActions(router);
    if (s->moduleActions) s->moduleActions(router);
    WindowActions::registerInternalPageActions(router, s);
}

ActionRegistrar commonActionsRegistrar(Services services) {
    // The services are checked when the registrar runs, not when it is made: a null pointer passes
    // here and throws at registration. The registrar passes on a copy of the pointer, so it can be
    // run for more than one router.
    return [services = std::move(services)](ActionRouter& router) { registerCommonActions(router, services); };
}

}  // namespace qiro
