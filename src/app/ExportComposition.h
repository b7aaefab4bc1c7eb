#pragma once
// Wires rendering and export: the export queue, the render-and-export pipeline over the hidden preview, the
// editor's button actions and the capture actions, over the capture and folder-access services already built.
#include "app/CaptureComposition.h"
#include "app/FolderAccessComposition.h"
#include "app/HostProcess.h"
#include "bridge/ActionRouter.h"
#include "core/Dispatch.h"

#include <memory>

namespace qiro {

class CaptureButtonAction;
class CaptureSaveImage;
class NotificationCenter;
class ScreenList;

struct ExportServices {
    std::shared_ptr<CaptureSaveImage> pipeline;
    std::shared_ptr<CaptureButtonAction> buttons;
    // The capture group of the module action registry.
    ActionRegistrar captureActions;
    // The coordinator's quit hook: true while exports run (see CaptureSaveImage::waitForPendingExports).
    std::function<bool(Duration limit, std::function<void()> completion)> waitForPendingExports;
};

// Builds the pipeline (made the shared instance) and the actions. The preview is built on the installed
// WebPlatform when a render starts, so the pages' platform may be installed after this call. `screens` gives the
// main screen's scale to captureGetTaskInfo.
ExportServices installExport(const HostServices& services, const FolderAccessServices& folderAccess,
                             const CaptureServices& capture, std::shared_ptr<NotificationCenter> notifications,
                             std::shared_ptr<const ScreenList> screens, MainLoop& loop);

}  // namespace qiro
