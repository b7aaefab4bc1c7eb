#pragma once
// Where the application coordinator reaches the services of capture, the capture library, text recognition and
// the desktop shell. Every hook has a null default that fits Linux today: capture access is granted; there are no
// menus, status item, hot keys, usage ping, updater, presets, maintenance timers, toolbar, OCR window or exports;
// a file opens no task. The composition root overrides each hook as its service lands.
#include "core/Dispatch.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class ToolbarWindowHosting;
class OCRWindowController;

class CoordinatorServices {
public:
    virtual ~CoordinatorServices() = default;

    // Start-up, in the coordinator's order.
    virtual void restoreSavedLocations() {}
    // Checks screen-capture access, asking for it when missing.
    virtual void ensureCaptureAccess() {}
    virtual void buildMainMenu() {}
    virtual void installStatusItem() {}
    // Registers the global hot keys from the settings.
    virtual void reloadHotkeys() {}
    virtual void startUsagePing() {}
    virtual void startUpdater() {}

    // A move of the data folder that an earlier run did not finish, as the start finds it for `dataDir`: none, one
    // waiting for its new folder (a drive not mounted; nothing may be made at that path), or one to finish.
    enum class DataFolderMove { none, waitingForFolder, resumable };
    virtual DataFolderMove recordedDataMove(const std::string& dataDir) {
        (void)dataDir;
        return DataFolderMove::none;
    }
    // Finishes the resumable move into `dataDir` off the main thread, as a page-started move runs; `whenOver` then
    // runs on the main loop. False: nothing started and `whenOver` never runs.
    virtual bool resumeDataMove(const std::string& dataDir, std::function<void()> whenOver) {
        (void)dataDir;
        (void)whenOver;
        return false;
    }

    // Preparing the data folder, after its folders exist.
    virtual void seedBuiltinPresets() {}
    virtual void startMaintenance() {}

    // Shutdown.
    virtual void stopUsagePing() {}
    virtual void stopMaintenance() {}
    virtual void stopAccessingAll() {}
    virtual void unregisterHotkeys() {}

    // The settings window closed (the hot-key recording it may have started ends with it).
    virtual void settingsWindowClosed() {}

    // The toolbar window, native or page kind (hidden until shown); null: no toolbar.
    virtual std::shared_ptr<ToolbarWindowHosting> makeToolbarWindow(bool native) {
        (void)native;
        return nullptr;
    }
    virtual std::shared_ptr<OCRWindowController> makeOcrWindow() { return nullptr; }

    // Opens the file as a new capture task; `completion` gets the task id, or nothing when no task was made. It may
    // run on any thread.
    using OpenFileCompletion = std::function<void(const std::optional<std::string>& taskId)>;
    virtual void openFileAsTask(const std::string& path, OpenFileCompletion completion) {
        (void)path;
        completion(std::nullopt);
    }

    // True when exports are running: `completion` then runs once, on any thread, when they have ended or `limit`
    // has passed. False: nothing is running and `completion` is never called.
    virtual bool waitForPendingExports(Duration limit, std::function<void()> completion) {
        (void)limit;
        (void)completion;
        return false;
    }
};

}  // namespace qiro
