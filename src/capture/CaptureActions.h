#pragma once
// The eighteen capture actions of the pages, registered in the order captureActionNames lists them (the module
// action registry adds them as its last group). Handlers that wait (captures, renders, main-thread work) are
// asynchronous and never block a pool thread. A task id may be any string (captureAddImageToEditor refuses the
// empty one); an id that is not a single path component names no task: reads answer as for a missing task, and
// saves, renders and image copies fail, without any file being touched.
#include "bridge/ActionRouter.h"
#include "capture/CaptureType.h"
#include "core/Dispatch.h"
#include "core/Json.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qiro {

class CaptureButtonAction;
class CaptureClipboard;
class CaptureLibrary;
class CaptureSaveImage;
class CaptureService;
class DataDirAccessReporter;
class EventSink;
class ImageEncoder;
class PathService;
class ScreenCapturePermission;
class ScreenList;
class SettingsService;

// What the actions ask of the capture sessions. An empty hook: area captures answer a failure, display images
// answer null.
struct CaptureSessionHooks {
    // Starts a selection session (area or all_in_one) with mute and hidden-before-capture, no pre-freeze snapshot,
    // not for text recognition; the completion gets the session's result dictionary, from any thread.
    std::function<void(CaptureType type, bool mute, bool hiddenBeforeCapture, std::function<void(Json)> completion)>
        start;
    // The frozen image of a display ({"display_id", "image_path", "bounds", "image_b64"}) or nothing, handed to the
    // completion once the display's freeze is over; called on the main thread.
    std::function<void(uint32_t displayId, std::function<void(std::optional<Json>)> completion)> getDisplayImage;
};

struct CaptureActionServices {
    std::shared_ptr<const SettingsService> settings;
    std::shared_ptr<const PathService> paths;
    std::shared_ptr<CaptureLibrary> library;
    std::shared_ptr<CaptureService> service;
    std::shared_ptr<ScreenCapturePermission> permission;
    std::shared_ptr<CaptureClipboard> clipboard;
    std::shared_ptr<const ImageEncoder> encoder;
    std::shared_ptr<CaptureSaveImage> pipeline;
    std::shared_ptr<CaptureButtonAction> buttons;
    std::shared_ptr<const ScreenList> screens;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<DataDirAccessReporter> reporter;
    CaptureSessionHooks sessions;
    MainLoop* loop = nullptr;
};

// The action names in registration order.
const std::vector<std::string>& captureActionNames();

// Registers the capture actions. Throws std::invalid_argument when a service is missing (all but the session
// hooks are required).
void registerCaptureActions(ActionRouter& router, std::shared_ptr<const CaptureActionServices> services);

// A display id: a JSON number holding a whole value in 0...4294967295, or a string of "+" (optional) and 1 to 10
// decimal digits within that range; anything else gives nothing.
std::optional<uint32_t> displayIdArgument(const Json* value);

}  // namespace qiro
