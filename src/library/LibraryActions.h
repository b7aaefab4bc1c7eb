#pragma once
// The capture library's page actions, as registrars for the action registries' slots:
//   common registry, history slot:  historyGetList, historyDeleteRecords
//   common registry, preset slot:   presetGetNames ... presetApply (run one at a time on the presets' queue)
//   module registry, group 1:       backgroundGetData ... solidColorSetData
//   module registry, group 2:       wallpaperGetData ... wallpaperSetHidden
//   module registry, group 3:       ratioGetList, ratioSetList
#include "bridge/ActionRouter.h"

#include <memory>

namespace qiro {

class BackgroundService;
class GradientService;
class HistoryService;
class MainLoop;
class PresetService;
class RatioService;
class SolidColorService;
class WallpaperService;

void registerHistoryActions(ActionRouter& router, std::shared_ptr<HistoryService> history);
void registerPresetActions(ActionRouter& router, std::shared_ptr<PresetService> presets,
                           std::shared_ptr<HistoryService> history);
void registerAssetActions(ActionRouter& router, std::shared_ptr<BackgroundService> backgrounds,
                          std::shared_ptr<GradientService> gradients, std::shared_ptr<SolidColorService> solidColors);
// The import's open panel is shown on `loop`.
void registerWallpaperActions(ActionRouter& router, std::shared_ptr<WallpaperService> wallpapers);
void registerRatioActions(ActionRouter& router, std::shared_ptr<RatioService> ratios);

}  // namespace qiro
