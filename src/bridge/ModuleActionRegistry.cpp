/*
 * Fills the router by running the modules' registrars in a fixed order, directly or through a
 * wrapping registrar.
 */
#include "bridge/ModuleActionRegistry.h"

namespace qiro {

void registerAll(ActionRouter& router, const ModuleActionGroups& groups) {
    for (const ActionRegistrar* group :
         {&groups.canvasAssetActions, &groups.wallpaperActions, &groups.ratioActions, &groups.recognitionActions,
          &groups.desktopToolActions, &groups.updateActions, &groups.captureActions}) {
        if (*group) (*group)(router);
    }
}

ActionRegistrar moduleActionsRegistrar(std::shared_ptr<const ModuleActionGroups> groups) {
    // The closure shares ownership of the groups and reads them only when run; the pointer must
    // not be null.
    return [groups](ActionRouter& router) { registerAll(router, *groups); };
}

std::optional<Json> doNothingAction(const ActionContext&, const Json&) { return std::nullopt; }

}  // namespace qiro
