/*
 * Runs the host from launch to quit over injected services. start() restores folder access and
 * applies settings, then shows the start window or prepares the toolbar, depending on whether the
 * data folder is set, reachable and writable. The folder is prepared once, directly or after an
 * interrupted move ends, and showToolbar() tries again when start-up could not. Page windows are
 * made on request and dropped by their onClosed callbacks. Callbacks that reach back to the
 * coordinator hold it weakly, so a late one does nothing once it is gone.
 */
#include "app/AppCoordinator.h"

#include "app/BuildInfo.h"
#include "app/CoordinatorServices.h"
#include "core/Error.h"
#include "core/EventSink.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/Application.h"
#include "web/EditorWindowController.h"
#include "web/HistoryWindowController.h"
#include "web/PinToTopWindowController.h"
#include "web/SettingsWindowController.h"
#include "web/StartWindowController.h"
#include "web/ToolbarWindowHosting.h"

namespace qiro {

namespace {
constexpr const char* kCategory = "AppCoordinator";

// A missing value and one of another type both read as empty, so start() treats a base_data_dir
// that is not text as unset.
std::string settingString(const SettingsService& settings, const std::string& key) {
    auto value = settings.get(key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Only a stored true counts: a missing value, or a number such as 1, reads as false.
bool settingBool(const SettingsService& settings, const std::string& key) {
    auto value = settings.get(key);
    return value && value->is_boolean() && value->get<bool>();
}
}  // namespace

std::shared_ptr<AppCoordinator> AppCoordinator::make(Dependencies dependencies) {
    // std::make_shared cannot reach the private constructor. The shared owner made here is also
    // what weak_from_this() and shared_from_this() depend on.
    return std::shared_ptr<AppCoordinator>(new AppCoordinator(std::move(dependencies)));
}

AppCoordinator::AppCoordinator(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // The methods below use services without a null check, so a default-constructed one takes the
    // place of null.
    if (!deps_.services) deps_.services = std::make_shared<CoordinatorServices>();
}

AppCoordinator::~AppCoordinator() = default;

void AppCoordinator::start() {
    if (started_) return;
    // Both flags go up before any service runs. started_ stays set, so a second call returns at
    // once; starting_ is set only while this call lasts and makes incoming requests wait.
    started_ = true;
    starting_ = true;
    auto& services = *deps_.services;
    services.restoreSavedLocations();
    if (deps_.reopenChannel) {
        // Installed ahead of the rest of the sequence: a request that lands during the later steps
        // is queued rather than lost.
        deps_.reopenChannel->install([weak = weak_from_this()](const ReopenRequest& request) {
            if (auto self = weak.lock()) self->handleRequest(request);
        });
    }
    services.ensureCaptureAccess();
    auto theme = deps_.settings->get("theme");
    // A theme that is not text is passed on as nothing, so it follows the system like a missing
    // one.
    applyAppearance(*deps_.appearance,
                    theme && theme->is_string() ? std::optional(theme->get<std::string>()) : std::nullopt);
    services.buildMainMenu();
    services.installStatusItem();
    services.reloadHotkeys();
    deps_.application->setActivationPolicy(settingBool(*deps_.settings, "hide_dock_icon")
                                               ? ActivationPolicy::accessory
                                               : ActivationPolicy::regular);
    services.startUsagePing();
    services.startUpdater();

    const std::string baseDataDir = settingString(*deps_.settings, "base_data_dir");
    // The recorded move is looked up before the folder is touched, because the waiting case below
    // has to be ruled out before ensureWritableDirectory() is called on that path.
    const auto move =
        baseDataDir.empty() ? CoordinatorServices::DataFolderMove::none : services.recordedDataMove(baseDataDir);
    if (baseDataDir.empty()) {
        logInfo(kCategory, "base_data_dir unset, showing start window");
        showStartWindow();
    } else if (move == CoordinatorServices::DataFolderMove::waitingForFolder) {
        // Nothing is made at the path of a folder a move went to (a bare mount point while its drive is away).
        logWarn(kCategory, "base_data_dir unavailable until the folder an interrupted move went to is back: " +
                               baseDataDir + ", showing start window");
        showStartWindow();
    } else if (!ensureWritableDirectory(baseDataDir)) {
        logWarn(kCategory, "base_data_dir not writable: " + baseDataDir + ", showing start window");
        showStartWindow();
    } else {
        // This leaves dataDirReady_ or movingDataDir_ set, so the showToolbar() call below does
        // not check the folder or resume the move a second time.
        prepareDataDirAfterMove(move);
        auto showOnStartup = deps_.settings->get("show_toolbar_on_startup");
        // Only a stored false keeps the window hidden; a missing or non-boolean value shows it.
        if (showOnStartup && showOnStartup->is_boolean() && !showOnStartup->get<bool>()) {
            createToolbarWindowIfNeeded();
            logInfo(kCategory, "background-only startup (toolbar webview preloaded, window hidden)");
        } else {
            showToolbar();
        }
    }

    // Lowered before the replay: the queued work calls openFiles() or handleReopen() again, and
    // with the flag still up it would just queue itself once more.
    starting_ = false;
    auto deferred = std::move(deferred_);
    deferred_.clear();
    for (auto& work : deferred) work();
}

// True tells the caller to return at once, because the queued closure will call it again later.
bool AppCoordinator::deferDuringStart(std::function<void()> work) {
    if (!starting_) return false;
    deferred_.push_back(std::move(work));
    return true;
}

void AppCoordinator::handleRequest(const ReopenRequest& request) {
    // A second launch: its window first, then its files.
    if (request.reopen) handleReopen();
    // Both calls defer themselves during start-up, so window before files also holds in the queue.
    if (!request.paths.empty()) openFiles(request.paths);
}

void AppCoordinator::shutdown() {
    auto& services = *deps_.services;
    services.stopUsagePing();
    services.stopMaintenance();
    services.stopAccessingAll();
    services.unregisterHotkeys();
}

std::filesystem::path AppCoordinator::baseDataDirURL() const { return deps_.paths->baseDataDir(); }

// Does its work once per coordinator. The flag goes up first, so a nested or later call returns at
// once. The directories are ensured before the presets are seeded and the maintenance timers
// start.
void AppCoordinator::prepareDataDir() {
    if (dataDirReady_) return;
    dataDirReady_ = true;
    deps_.paths->ensureDirectories(baseDataDirURL());
    deps_.services->seedBuiltinPresets();
    deps_.services->startMaintenance();
}

// Expects a folder already found writable and a move that is not waitingForFolder; both callers
// rule that out first.
void AppCoordinator::prepareDataDirAfterMove(CoordinatorServices::DataFolderMove move) {
    if (move != CoordinatorServices::DataFolderMove::resumable) {
        prepareDataDir();
        return;
    }
    // The move runs off the main thread with its events; the library's presets and timers wait for its end.
    movingDataDir_ = true;
    // movingDataDir_ is already set at this point, so a completion that ran before this call
    // returned would still leave it cleared.
    const bool started = deps_.services->resumeDataMove(baseDataDirURL().string(), [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->movingDataDir_ = false;
        self->prepareDataDir();
    });
    // No completion is to be expected from a move that did not start, so the folder is prepared
    // here. Otherwise movingDataDir_ would stay set and showToolbar() would never try again.
    if (!started) {
        movingDataDir_ = false;
        prepareDataDir();
    }
}

// The toolbar kind is read only when the window is made, so a later change of the switch does not
// affect an existing one. A null result is tried again on the next call.
void AppCoordinator::createToolbarWindowIfNeeded() {
    if (!toolbarWindow_) toolbarWindow_ = deps_.services->makeToolbarWindow(deps_.buildInfo->nativeToolbarEnabled());
}

void AppCoordinator::showToolbar() {
    // Second chance for a folder that start-up left unprepared. With base_data_dir unset, start()
    // shows the start window and prepares nothing; a later call here takes the folder
    // baseDataDirURL() gives by then. While a move is being finished this is skipped, so it is not
    // resumed twice.
    if (!dataDirReady_ && !movingDataDir_) {
        const auto dir = baseDataDirURL();
        const auto move = deps_.services->recordedDataMove(dir.string());
        if (move == CoordinatorServices::DataFolderMove::waitingForFolder) {
            logWarn(kCategory,
                    "showToolbar while base_data_dir waits for an interrupted move's folder: " + dir.string());
        } else if (ensureWritableDirectory(dir)) {
            prepareDataDirAfterMove(move);
        } else {
            logWarn(kCategory, "showToolbar without writable base_data_dir: " + dir.string());
        }
    }
    // The toolbar is shown even when the folder check above failed; that failure is only logged.
    createToolbarWindowIfNeeded();
    if (toolbarWindow_) toolbarWindow_->show(true);
}

template <class Controller>
std::function<void()> AppCoordinator::clearOnClose(std::shared_ptr<Controller> AppCoordinator::*field) {
    // Captures which member to reset, not the controller itself: a controller held by its own
    // onClosed would keep itself alive.
    return [weak = weak_from_this(), field] {
        if (auto self = weak.lock()) ((*self).*field).reset();
    };
}

void AppCoordinator::showStartWindow() {
    if (!startWindow_) {
        startWindow_ = BaseWindowController::make<StartWindowController>(deps_.webPlatform);
        startWindow_->onClosed = clearOnClose(&AppCoordinator::startWindow_);
    }
    // Shown without activation here; handleReopen() passes true to bring the same window forward.
    startWindow_->showWhenReady(false);
}

void AppCoordinator::showSettings() {
    if (!settingsWindow_) {
        settingsWindow_ = BaseWindowController::make<SettingsWindowController>(deps_.webPlatform);
        settingsWindow_->onClosed = [weak = weak_from_this(), clear = clearOnClose(&AppCoordinator::settingsWindow_)] {
            // The slot is emptied first, so settingsWindow() is already null when the services
            // hear of the close.
            clear();
            if (auto self = weak.lock()) self->deps_.services->settingsWindowClosed();
        };
    }
    settingsWindow_->showWhenReady(true);
}

void AppCoordinator::showSettingsTab(std::optional<SettingsTab> tab) {
    showSettings();
    if (!tab) return;
    // showSettings() has made sure the window exists. Until its page is ready the tab is only
    // stored on the controller, and a second call in that time replaces the first.
    if (settingsWindow_->isWebReady()) {
        settingsWindow_->applyTab(*tab);
    } else {
        settingsWindow_->pendingTab = tab;
    }
}

void AppCoordinator::showHistory() {
    if (!historyWindow_) {
        historyWindow_ = BaseWindowController::make<HistoryWindowController>(deps_.webPlatform);
        historyWindow_->onClosed = clearOnClose(&AppCoordinator::historyWindow_);
    }
    historyWindow_->showWhenReady(true);
}

namespace {

// One window per task id, removed from `windows` when it closes; a task id the window refuses is logged.
template <class Controller, class Self>
void showTaskWindow(const std::shared_ptr<Self>& self, std::map<std::string, std::shared_ptr<Controller>> Self::*windows,
                    const std::string& taskId, const std::shared_ptr<WebPlatform>& platform, bool activate,
                    const char* operation) {
    auto& map = (*self).*windows;
    auto it = map.find(taskId);
    if (it == map.end()) {
        std::shared_ptr<Controller> controller;
        // The map is changed only after make() succeeds, so a refused task id leaves no entry
        // behind.
        try {
            controller = BaseWindowController::make<Controller>(taskId, platform);
        } catch (const ErrorException& e) {
            logWarn(kCategory, std::string(operation) + " refused: " + e.error().description);
            return;
        }
        // A later window of the same task may have replaced this one: remove only our own entry.
        std::weak_ptr<Controller> weakController = controller;
        controller->onClosed = [weakSelf = std::weak_ptr<Self>(self), windows, taskId, weakController] {
            auto owner = weakSelf.lock();
            if (!owner) return;
            auto& current = (*owner).*windows;
            auto found = current.find(taskId);
            // If this controller is already gone, lock() gives null, which does not match a newer
            // window stored under the same task id.
            if (found != current.end() && found->second == weakController.lock()) current.erase(found);
        };
        it = map.emplace(taskId, std::move(controller)).first;
    }
    // A task whose window is already open gets that window shown again, not a second one.
    it->second->showWhenReady(activate);
}

}  // namespace

void AppCoordinator::openEditor(const std::string& taskId) {
    showTaskWindow(shared_from_this(), &AppCoordinator::editorWindows_, taskId, deps_.webPlatform, true, "openEditor");
}

// Uses its own map, so one task can have an editor and a pinned window at the same time; the
// pinned one is shown without activation.
void AppCoordinator::openPinToTop(const std::string& taskId) {
    showTaskWindow(shared_from_this(), &AppCoordinator::pinWindows_, taskId, deps_.webPlatform, false,
                   "openPinToTop");
}

void AppCoordinator::toggleToolbarSize() {
    // A missing setting counts as false, so the first toggle stores true. It is stored before
    // applySize(), which is not handed the new size.
    deps_.settings->set("use_small_toolbar", !settingBool(*deps_.settings, "use_small_toolbar"));
    if (toolbarWindow_) toolbarWindow_->applySize();
}

std::shared_ptr<OCRWindowController> AppCoordinator::ocrWindow() {
    // Built on first use and then kept; a null result is returned as it is and tried again on the
    // next call.
    if (!ocrWindow_) ocrWindow_ = deps_.services->makeOcrWindow();
    return ocrWindow_;
}

void AppCoordinator::openFiles(const std::vector<std::string>& paths) {
    // The closure copies the paths, because the caller's vector may be gone by the time start-up
    // ends.
    if (deferDuringStart([weak = weak_from_this(), paths] {
            if (auto self = weak.lock()) self->openFiles(paths);
        })) {
        return;
    }
    logInfo(kCategory, "openFiles count=" + std::to_string(paths.size()));
    for (const auto& path : paths) {
        // The callback holds the event sink, not the coordinator, so the event does not depend on
        // the coordinator still existing. A task id "t1" is sent as ["t1"] with win_id
        // "__native__"; without a task id nothing is sent.
        deps_.services->openFileAsTask(path, [events = deps_.events](const std::optional<std::string>& taskId) {
            if (taskId && events) {
                events->emit("open_from_file", Json::array({*taskId}), Json{{"win_id", "__native__"}});
            }
        });
    }
}

void AppCoordinator::handleReopen() {
    if (deferDuringStart([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->handleReopen();
        })) {
        return;
    }
    if (startWindow_) {
        const auto& window = startWindow_->window();
        // A start window whose page is still loading may not be visible yet. It counts as open, or
        // the toolbar would appear beside it. One that is loaded but hidden falls through to the
        // toolbar.
        if ((window && window->isVisible()) || !startWindow_->isWebReady()) {
            startWindow_->showWhenReady(true);
            return;
        }
    }
    if (toolbarWindow_) {
        auto window = toolbarWindow_->window();
        if (window && window->isVisible()) return;
    }
    // Reached with no toolbar or a hidden one, such as the window preloaded by a background-only
    // start.
    showToolbar();
}

void AppCoordinator::quit() {
    // Only asks for termination; shutdown() is called later, from AppDelegate::willTerminate().
    if (deps_.requestTermination) deps_.requestTermination();
}

}  // namespace qiro
