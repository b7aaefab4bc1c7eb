/*
 * Registers the update actions so that page calls get an answer whether or not an updater is
 * attached. Checking and the automatic-check switch run their hooks on the main loop; the
 * remaining actions give fixed answers directly and touch no state.
 */
#include "bridge/UpdateActions.h"

#include "bridge/ActionArgs.h"
#include "bridge/CommonActionRegistry.h"
#include "bridge/ModuleActionRegistry.h"
#include "core/MainLoop.h"

namespace qiro {

void registerUpdateActions(ActionRouter& router, UpdateActionHooks hooks, MainLoop& loop) {
    // The handlers keep this bare pointer, so the loop must outlive them; the hooks are moved into
    // one shared object.
    MainLoop* l = &loop;
    const auto h = std::make_shared<const UpdateActionHooks>(std::move(hooks));
    router.registerAsyncHandler("appCheckUpdate", [h, l](const ActionContext&, const Json&, ActionReply reply) {
        answerOnMain(*l, std::move(reply), [h]() -> std::optional<Json> {
            // The answer is "checking" even with an empty hook, and it does not wait for the
            // check's result.
            if (h->checkForUpdates) h->checkForUpdates();
            return Json{{"status", "checking"}};
        });
    });
    router.registerAsyncHandler(
        "appSetAutomaticUpdateEnabled", [h, l](const ActionContext&, const Json& args, ActionReply reply) {
            // Read before queuing, so the closure carries a plain bool and not a reference to the
            // arguments.
            const bool enabled = ActionArgs(args).requireBool(0, "appSetAutomaticUpdateEnabled requires (Bool)");
            answerOnMain(*l, std::move(reply), [h, enabled]() -> std::optional<Json> {
                if (h->setAutomaticChecks) h->setAutomaticChecks(enabled);
                return std::nullopt;
            });
        });
    router.registerHandler("appDownloadUpdate", doNothingAction);
    router.registerHandler("appQuitAndInstall", doNothingAction);
    router.registerHandler("appGetNewVersion",
                           [](const ActionContext&, const Json&) -> std::optional<Json> { return Json(""); });
    router.registerHandler("appIsUpdateDownloaded",
                           [](const ActionContext&, const Json&) -> std::optional<Json> { return Json(false); });
    router.registerHandler("appSkipVersion", doNothingAction);
}

}  // namespace qiro
