#include "app/HostProcess.h"

#include "app/ActionComposition.h"
#include "app/DesktopComposition.h"
#include "app/FolderAccessComposition.h"
#include "app/PageWindowComposition.h"

#include "bridge/ActionRouter.h"
#include "bridge/BroadcastHub.h"
#include "core/Dispatch.h"
#include "core/EventSink.h"
#include "foundation/LocalKvService.h"
#include "foundation/LocalizationService.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SessionKvService.h"
#include "foundation/SettingsService.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/linux/ProcessEnvironment.h"
#include "platform/linux/SystemLogSink.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "web/StartWindowController.h"

#include <csignal>
#include <pthread.h>

namespace qiro {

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

int HostProcess::runMain(int, char**) {
    // Block the stop signals before any thread exists, so every thread inherits the mask and one waiter
    // receives them synchronously.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    static ProcessEnvironment environment;
    static XdgUserFolders folders(environment);
    // Logging first: the system journal (or standard error) at the level of QIRO_LOG_LEVEL.
    Logger::setShared(
        std::make_shared<Logger>(std::make_shared<SystemLogSink>(), Logger::minimumLevelFrom(environment)));

    MainLoop loop(MainLoop::ClockMode::Real);
    ScopedMainLoop installed(loop);
    // A task that throws on a queue, the task pool or the loop is logged; the process goes on.
    setTaskFailureHandler([](std::string_view message) { logError("Dispatch", message); });
    // The desktop when an X11 display is reachable (GLib then serves the loop), else headless.
    DisplayPlatform display =
        chooseDisplayPlatform(loop, PathService::resolveUserDataDir(environment, folders) / "WebData");
    const std::filesystem::path resourceDir = resolveResourceDir(environment);

    // Events go to the pages through the broadcast hub; the action table is fixed before any page exists.
    auto notifications = std::make_shared<LocalNotificationCenter>();
    auto hub = std::make_shared<BroadcastHub>(notifications);
    BroadcastHub::setShared(hub);
    const HostServices services = buildServices(environment, folders, hub);
    installShared(services);
    auto userFolders = std::make_shared<XdgUserFolders>(environment);
    const FolderAccessServices folderAccess =
        installFolderAccess(services, userFolders, resourceDir / "web", display.alerts, display.chooser);
    ActionPlatform actionPlatform;
    actionPlatform.folders = userFolders;
    actionPlatform.loginItem = std::make_shared<XdgAutostartLoginItem>(
        XdgAutostartLoginItem::autostartDirectory(environment), XdgAutostartLoginItem::currentExecutable());
    actionPlatform.alerts = display.alerts;
    actionPlatform.chooser = display.chooser;
    actionPlatform.application = display.application;
    actionPlatform.screens = display.screens;
    actionPlatform.notifications = notifications;
    ActionRouter::setShared(ActionRouter::makeSealed(
        {commonActionsRegistrar(makeCommonActionServices(services, folderAccess, actionPlatform, loop))}));

    logInfo("App", "starting userDataDir=" + services.userDataDir.string() +
                       " dataDir=" + services.paths->baseDataDir().string());

    auto webPlatform = makeWebPlatform(display, services, hub, ActionRouter::sharedIfInstalled(),
                                       folderAccess.fileScheme, resourceDir, loop, [&loop] { loop.quit(); });
    WebPlatform::setShared(webPlatform);
    auto startWindow = BaseWindowController::make<StartWindowController>(webPlatform);
    startWindow->showWhenReady(true);

    const auto quitOn = [&loop](int received) {
        logInfo("App", std::string("received ") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ", quitting");
        loop.quit();
    };
    if (!handleStopSignalsOnDisplay(display, quitOn)) {
        TaskPool::shared().async([&loop, stopSignals, quitOn] {
            int received = 0;
            sigwait(&stopSignals, &received);
            loop.async([quitOn, received] { quitOn(received); });
        });
    }

    loop.run();
    startWindow.reset();
    WebPlatform::setShared(nullptr);
    logInfo("App", "stopped");
    return 0;
}

}  // namespace qiro
