#include "app/HostProcess.h"

#include "app/ActionComposition.h"
#include "app/AppCoordinator.h"
#include "app/AppDelegate.h"
#include "app/BuildInfo.h"
#include "app/CompiledBundleInfo.h"
#include "app/CoordinatorServices.h"
#include "app/CaptureComposition.h"
#include "app/CaptureSessionComposition.h"
#include "app/DataFolderComposition.h"
#include "app/ExportComposition.h"
#include "app/ShellComposition.h"
#include "app/FolderAccessComposition.h"
#include "app/LibraryComposition.h"
#include "app/RecognitionComposition.h"
#include "app/HostApplication.h"
#include "app/UpdateComposition.h"
#include "app/DesktopComposition.h"
#include "app/PageWindowComposition.h"
#include "bridge/ActionRouter.h"
#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "bridge/UpdateActions.h"
#include "update/AppUpdateService.h"
#include "capture/CaptureCoordinator.h"
#include "capture/CaptureOrchestrator.h"
#include "capture/CaptureService.h"
#include "ocr/OCRWindowController.h"
#include "capture/ScreenCapturePermission.h"
#include "core/Dispatch.h"
#include "core/Error.h"
#include "core/EventSink.h"
#include "core/Json.h"
#include "foundation/AppCoordinatorAccess.h"
#include "foundation/BookmarkService.h"
#include "foundation/DataMigrationService.h"
#include "foundation/LocalKvService.h"
#include "foundation/LocalizationService.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SessionKvService.h"
#include "foundation/SettingsService.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/linux/JsonFileUserDefaults.h"
#include "platform/linux/PosixFileOperations.h"
#include "platform/linux/ProcessEnvironment.h"
#include "platform/linux/ReopenMessage.h"
#include "platform/linux/SystemLogSink.h"
#include "platform/linux/UnixSocketSingleInstance.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/WebPlatform.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <poll.h>
#include <cstdio>
#include <cstdlib>

namespace qiro {

namespace {

int gStopSignalPipe[2] = {-1, -1};

void onStopSignalCaught(int signalNumber) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(gStopSignalPipe[1], &byte, 1);
    errno = saved;
}

// SIGINT and SIGTERM write their number to a pipe, from whichever thread takes them.
void installStopSignalPipe() {
    if (::pipe2(gStopSignalPipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = onStopSignalCaught;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Blocks until a stop signal was caught; its number.
int waitForStopSignal() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(gStopSignalPipe[0], &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        // No pipe: nothing will ever arrive.
        for (;;) ::pause();
    }
}

// A stop signal caught before its waiter was in place, without blocking; nothing when none was.
std::optional<int> takeCaughtStopSignal() {
    unsigned char byte = 0;
    struct pollfd ready {gStopSignalPipe[0], POLLIN, 0};
    if (gStopSignalPipe[0] < 0 || ::poll(&ready, 1, 0) != 1) return std::nullopt;
    if (::read(gStopSignalPipe[0], &byte, 1) != 1) return std::nullopt;
    return byte;
}

}  // namespace

HostServices HostProcess::buildServices(const Environment& env, const UserFolders& folders,
                                        std::shared_ptr<EventSink> events) {
    HostServices s;
    s.userDataDir = PathService::resolveUserDataDir(env, folders);
    s.events = std::move(events);
    s.settings = std::make_shared<SettingsService>(s.userDataDir, s.events);
    s.paths = std::make_shared<PathService>(s.userDataDir, s.settings);
    s.localKv = std::make_shared<LocalKvService>(s.userDataDir);
    s.sessionKv = std::make_shared<SessionKvService>();
    s.localization = std::make_shared<LocalizationService>([settings = s.settings] { return settings->get("locale"); });
    return s;
}

void HostProcess::installShared(const HostServices& s) {
    SettingsService::setShared(s.settings);
    PathService::setShared(s.paths);
    LocalKvService::setShared(s.localKv);
    SessionKvService::setShared(s.sessionKv);
    LocalizationService::setShared(s.localization);
}

namespace {

// What the coordinator reaches today: folder grants, capture access and opened files; every other hook keeps its
// null default.
class HostCoordinatorServices final : public CoordinatorServices {
public:
    HostCoordinatorServices(std::shared_ptr<BookmarkService> bookmarks, CaptureServices capture, LibraryServices library)
        : bookmarks_(std::move(bookmarks)), capture_(std::move(capture)), library_(std::move(library)) {}
    void restoreSavedLocations() override { bookmarks_->restoreSavedLocations(); }
    void stopAccessingAll() override { bookmarks_->stopAccessingAll(); }
    void ensureCaptureAccess() override { capture_.permission->ensureAccess(); }
    void seedBuiltinPresets() override { library_.seedBuiltinPresets(); }
    void startMaintenance() override { library_.startMaintenance(); }
    void stopMaintenance() override { library_.stopMaintenance(); }
    void startUsagePing() override { qiro::startUsagePing(updates); }
    void startUpdater() override { qiro::startUpdater(updates); }
    void stopUsagePing() override { qiro::stopUsagePing(updates); }

    UpdateServices updates;
    void openFileAsTask(const std::string& path, OpenFileCompletion completion) override {
        capture_.service->openFromFile(
            path,
            [path, completion](std::optional<std::string> taskId) {
                if (!taskId) logInfo("AppCoordinator", "no task made, file not opened: " + toScriptString(path));
                completion(taskId);
            },
            [this, path] {
                if (unreadableImage) unreadableImage(path);
            });
    }
    // Tells the person that a file given to open is not an image (the orchestrator's alert).
    std::function<void(const std::string&)> unreadableImage;
    bool waitForPendingExports(Duration limit, std::function<void()> completion) override {
        return waitForExports && waitForExports(limit, std::move(completion));
    }
    // The export pipeline's quit hook.
    std::function<bool(Duration, std::function<void()>)> waitForExports;
    std::shared_ptr<OCRWindowController> makeOcrWindow() override { return makeOcr ? makeOcr() : nullptr; }
    // Builds the OCR result window (the coordinator keeps the one it gets).
    std::function<std::shared_ptr<OCRWindowController>()> makeOcr;

    DataFolderMove recordedDataMove(const std::string& dataDir) override {
        switch (migration->recordedMoveInto(dataDir)) {
            case DataMigrationService::RecordedMove::none: return DataFolderMove::none;
            case DataMigrationService::RecordedMove::waitingForFolder: return DataFolderMove::waitingForFolder;
            case DataMigrationService::RecordedMove::resumable: return DataFolderMove::resumable;
        }
        return DataFolderMove::none;
    }
    bool resumeDataMove(const std::string& dataDir, std::function<void()> whenOver) override {
        return migration->resumeRecordedMove(dataDir,
                                             [loop = loop, whenOver = std::move(whenOver)] { loop->async(whenOver); });
    }
    // The data-folder move and the loop its end is reported on.
    std::shared_ptr<DataMigrationService> migration;
    MainLoop* loop = nullptr;

private:
    std::shared_ptr<BookmarkService> bookmarks_;
    CaptureServices capture_;
    LibraryServices library_;
};

// The command line's files as absolute paths; a path that is not valid UTF-8 cannot travel and is skipped.
std::vector<std::string> commandLineFiles(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.empty()) continue;
        std::error_code ec;
        auto absolute = std::filesystem::absolute(arg, ec);
        std::string path = ec ? arg : absolute.lexically_normal().string();
        if (!isValidUtf8(path)) {
            logWarn("App", "skipping a file path that is not valid UTF-8: " + toScriptString(path));
            continue;
        }
        files.push_back(std::move(path));
    }
    return files;
}

}  // namespace

int HostProcess::runMain(int argc, char** argv) {
    // Stop signals are caught from the start. Libraries start threads before main (the web engine's allocator
    // does), so no signal mask set here can cover every thread; whichever thread takes a signal only writes its
    // number to a pipe, and one waiter hands it to the main loop.
    installStopSignalPipe();
    CurlHttpTransport::initializeGlobally();

    static ProcessEnvironment environment;
    // Logging first: the system journal (or standard error) at the level of QIRO_LOG_LEVEL.
    Logger::setShared(
        std::make_shared<Logger>(std::make_shared<SystemLogSink>(), Logger::minimumLevelFrom(environment)));
    const std::vector<std::string> files = commandLineFiles(argc, argv);

    // One copy per user: the primary keeps the lock for its life; any other copy hands its files over and ends.
    std::shared_ptr<PrimaryInstance> primary;
    try {
        const auto folder = singleInstanceFolder(environment);
        std::optional<std::string> message;
        try {
            message = encodeReopenMessage({true, files});
        } catch (const ErrorException& e) {
            // Too many files for one message: this copy can still open them itself as the primary.
            logWarn("App", e.error().description);
        }
        const Election election =
            message ? electPrimary(folder, *message) : Election{PrimaryInstance::tryAcquire(folder), std::nullopt};
        if (!message && !election.primary) {
            logError("App", "another copy is running and the file list cannot be handed to it, exit");
            return 1;
        }
        if (election.forwardedTo) {
            logInfo("App", "duplicate launch detected, activated pid=" + std::to_string(*election.forwardedTo) +
                               " and exit");
            return 0;
        }
        primary = election.primary;
    } catch (const ErrorException& e) {
        logError("App", "single instance unavailable: " + e.error().chainText());
        return 1;
    }
    if (!primary) {
        logError("App", "the running copy did not answer within 5 s, exit");
        return 1;
    }

    MainLoop loop(MainLoop::ClockMode::Real);
    ScopedMainLoop installed(loop);
    // A task that throws on a queue, the task pool or the loop is logged; the process goes on.
    setTaskFailureHandler([](std::string_view message) { logError("Dispatch", message); });
    static XdgUserFolders folders(environment);
    // The desktop when an X11 display is reachable (GLib then serves the loop), else headless.
    DisplayPlatform display =
        chooseDisplayPlatform(loop, PathService::resolveUserDataDir(environment, folders) / "WebData");
    // Launches waiting meanwhile sit in the socket's backlog.
    primary->startListening(loop, [](const std::string& line) { logWarn("App", line); }, display.descriptors);
    const std::filesystem::path resourceDir = resolveResourceDir(environment);

    // Events go to the pages through the broadcast hub.
    auto notifications = std::make_shared<LocalNotificationCenter>();
    auto hub = std::make_shared<BroadcastHub>(notifications);
    BroadcastHub::setShared(hub);
    const HostServices services = buildServices(environment, folders, hub);
    installShared(services);
    auto userFolders = std::make_shared<XdgUserFolders>(environment);
    const FolderAccessServices folderAccess =
        installFolderAccess(services, userFolders, resourceDir / "web", display.alerts, display.chooser);
    const LibraryServices library =
        installLibrary(services, display.chooser, folderAccess.bookmarks, loop, builtinPresetsFolder());
    const CaptureServices capture = installCapture(services, environment, library.captureLibrary, display.clipboard,
                                                   display.screens, display.input);

    logInfo("App", "starting userDataDir=" + services.userDataDir.string() +
                       " dataDir=" + services.paths->baseDataDir().string());

    // Windows and pages: the display's (desktop or headless).
    auto userDefaults = std::make_shared<JsonFileUserDefaults>(services.userDataDir / kUserDefaultsFileName);
    auto application = display.application;
    application->setActivationPolicy(ActivationPolicy::regular);  // the coordinator may change it at start-up
    auto appearance = display.appearance;
    auto input = display.input;
    auto screens = display.screens;
    const ExportServices exports = installExport(services, folderAccess, capture, notifications, screens, loop);
    auto buildInfo = std::make_shared<BuildInfo>(std::make_shared<CompiledBundleInfo>(), userDefaults);
    const UpdateServices updates = installUpdates(services, environment, buildInfo, compiledUpdateFacts(),
                                                  std::make_shared<CurlHttpTransport>(), loop, TaskPool::shared());

    // The action table is fixed before any page exists.
    ActionPlatform actionPlatform;
    actionPlatform.folders = userFolders;
    actionPlatform.loginItem = std::make_shared<XdgAutostartLoginItem>(
        XdgAutostartLoginItem::autostartDirectory(environment), XdgAutostartLoginItem::currentExecutable());
    actionPlatform.alerts = display.alerts;
    actionPlatform.chooser = display.chooser;
    actionPlatform.application = application;
    actionPlatform.screens = screens;
    actionPlatform.notifications = notifications;
    auto commonServices = makeCommonActionServices(services, folderAccess, actionPlatform, loop);
    commonServices->isBetaChannel = buildInfo->isBetaChannel();
    fillLibrarySlots(*commonServices, library);
    commonServices->applyAppearance = [appearance](const std::optional<std::string>& theme) {
        applyAppearance(*appearance, theme);
    };
    const DataFolderServices dataFolder = installDataFolder(services, folderAccess.bookmarks,
                                                            std::make_shared<PosixFileOperations>(),
                                                            capture.systemClipboard, display.revealer,
                                                            display.colorSampler, environment, loop, *commonServices);
    dataFolder.moduleGroups->canvasAssetActions = library.assetActions();
    dataFolder.moduleGroups->wallpaperActions = library.wallpaperActions();
    dataFolder.moduleGroups->ratioActions = library.ratioActions();
    dataFolder.moduleGroups->captureActions = exports.captureActions;
    const RecognitionServices recognition =
        installRecognition(services, environment, userDefaults, notifications, capture.systemClipboard,
                           display.ocrViews, loop);
    dataFolder.moduleGroups->recognitionActions = recognition.actions;
    UpdateActionHooks updateHooks;
    updateHooks.checkForUpdates = [service = updates.updates] { service->checkForUpdates(); };
    updateHooks.setAutomaticChecks = [service = updates.updates](bool on) { service->setAutomaticallyChecksForUpdates(on); };
    dataFolder.moduleGroups->updateActions = [updateHooks, &loop](ActionRouter& router) {
        registerUpdateActions(router, updateHooks, loop);
    };
    auto router = ActionRouter::makeSealed({commonActionsRegistrar(commonServices)});
    ActionRouter::setShared(router);

    auto bridge = makeBridgeServices(display, hub, router, resourceDir, loop, [] { AppCoordinatorAccess::shared().quit(); });
    bridge->isBetaChannel = buildInfo->isBetaChannel();
    auto web = makeWebPlatform(display, hub, bridge, folderAccess.fileScheme, userDefaults, resourceDir);
    WebPlatform::setShared(web);
    const CaptureSessionServices sessions = installCaptureSession(
        services, capture, web, *bridge, display.eventMonitor, display.alerts,
        [bookmarks = folderAccess.bookmarks](const std::string& folder) { bookmarks->startAccessing(folder); },
        std::make_shared<CoordinatorCaptureUiHooks>(coordinatorOcrWindowCalls()), loop);

    // A build that cannot check shows Check Update disabled.
    std::function<void()> checkForUpdates;
    if (updates.updates->canEverCheck()) checkForUpdates = [service = updates.updates] { service->checkForUpdates(); };
    auto shell = makeHostShell(services, capture, web, notifications, hub, input, appearance, loop,
                               library.hasAnyCapture(), std::move(checkForUpdates), display.shell, display.chooser);
    shell->fillActionHooks(commonServices->shell);
    auto hostCoordinatorServices = std::make_shared<HostCoordinatorServices>(folderAccess.bookmarks, capture, library);
    hostCoordinatorServices->waitForExports = exports.waitForPendingExports;
    hostCoordinatorServices->unreadableImage = [orchestrator = sessions.orchestrator](const std::string& path) {
        orchestrator->showUnreadableImageAlert(path);
    };
    hostCoordinatorServices->updates = updates;
    // A move of the data folder that an earlier run did not finish is finished by the coordinator's start, on the
    // migration queue, while the loop answers launches and stop signals.
    hostCoordinatorServices->migration = dataFolder.migration;
    hostCoordinatorServices->loop = &loop;
    hostCoordinatorServices->makeOcr = [makeWindow = recognition.makeWindow, web, application] {
        return makeWindow(web->windows, application);
    };
    auto coordinatorServices = shell->coordinatorServices(hostCoordinatorServices);
    HostApplication* app = nullptr;
    auto delegate = std::make_shared<AppDelegate>(buildInfo, coordinatorServices, [&] {
        AppCoordinator::Dependencies d;
        d.settings = services.settings;
        d.paths = services.paths;
        d.application = application;
        d.appearance = appearance;
        d.reopenChannel = primary;
        d.buildInfo = buildInfo;
        d.webPlatform = web;
        d.events = hub;
        d.services = coordinatorServices;
        d.requestTermination = [&app] { app->terminate(); };
        auto coordinator = AppCoordinator::make(std::move(d));
        AppCoordinatorAccess::setShared(coordinator);
        return coordinator;
    });
    HostApplication hostApp(loop, delegate);
    app = &hostApp;
    hostApp.launch(files);

    const auto onStopSignal = [&hostApp](int received) {
        logInfo("App", std::string("received ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
        hostApp.stopSignal();
    };
    if (handleStopSignalsOnDisplay(display, onStopSignal)) {
        // GLib took the signals over from here on: one that came during start-up is in the pipe.
        if (auto early = takeCaughtStopSignal()) loop.async([onStopSignal, received = *early] { onStopSignal(received); });
    } else {
        TaskPool::shared().async([&loop, onStopSignal] {
            for (;;) {
                const int received = waitForStopSignal();
                loop.async([onStopSignal, received] { onStopSignal(received); });
            }
        });
    }

    loop.run();
    // Nothing of a capture outlives the process: its still images, the tool's output folder, a tool still running.
    sessions.coordinator->removeSessionFiles();
    finishCaptureRuns(capture);
    finishUpdateChecks(updates);
    finishDisplay(display);
    logInfo("App", "stopped");
    // The signal waiter never returns: end without unwinding the objects it refers to. The kernel releases the
    // lock; the next primary replaces the socket file.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace qiro
