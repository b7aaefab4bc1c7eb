#pragma once
// The module registry: the feature modules' page actions, added to the router in seven groups in a fixed order,
// each group a slot filled by its module's registrar:
//   1. canvas assets  background*, gradient*, solidColor*      2. wallpapers  wallpaper*
//   3. crop ratios    ratioGetList, ratioSetList                4. text recognition  ocr*
//   5. desktop tools  tools* (DesktopToolActions)               6. software update  app*Update*, ... (UpdateActions)
//   7. capture        capture*, toCaptureScreen
// A slot left empty leaves its names unregistered, so a page calling one is told it is not implemented.
#include "bridge/ActionRouter.h"

#include <memory>

namespace qiro {

struct ModuleActionGroups {
    ActionRegistrar canvasAssetActions;
    ActionRegistrar wallpaperActions;
    ActionRegistrar ratioActions;
    ActionRegistrar recognitionActions;
    ActionRegistrar desktopToolActions;
    ActionRegistrar updateActions;
    ActionRegistrar captureActions;
};

// Runs the groups' registrars on `router` in the order above.
void registerAll(ActionRouter& router, const ModuleActionGroups& groups);
// The same, as the common registry's module slot.
ActionRegistrar moduleActionsRegistrar(std::shared_ptr<const ModuleActionGroups> groups);

// The one handler of the actions that do nothing and answer null (appQuitAndInstall, appSkipVersion,
// captureCloseOverlayWindows).
std::optional<Json> doNothingAction(const ActionContext&, const Json&);

}  // namespace qiro
