#pragma once
// The recognition group's page actions, in registration order: "ocrGetAutoCopy", "ocrSetAutoCopy",
// "ocrGetCapabilities", "ocrRecognize" (the module action registry adds the group after the crop ratios).
#include <filesystem>
#include <functional>
#include <memory>

namespace qiro {

class ActionRouter;
class EventSink;
class MainLoop;
class OCRService;
class UserDefaults;

struct RecognitionActionServices {
    std::shared_ptr<OCRService> service;
    // The "captures" folder of the current data folder, read at each call.
    std::function<std::filesystem::path()> capturesFolder;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<EventSink> events;
    MainLoop* mainLoop = nullptr;
};

// Registers the four actions; throws std::invalid_argument when a service is missing.
void registerRecognitionActions(ActionRouter& router, RecognitionActionServices services);

}  // namespace qiro
