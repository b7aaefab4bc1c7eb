#include "app/HostProcess.h"

#include "app/CaptureComposition.h"
#include "app/FolderAccessComposition.h"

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
#include "platform/headless/LocalNotificationCenter.h"
#include "platform/linux/ProcessEnvironment.h"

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
    return s;
}

void HostProcess::installShared(const HostServices& s) {
    SettingsService::setShared(s.settings);
    PathService::setShared(s.paths);
    LocalKvService::setShared(s.localKv);
    SessionKvService::setShared(s.sessionKv);
    LocalizationService::setSharedLocaleReader([settings = s.settings] { return settings->get("locale"); });
}

int HostProcess::runMain(int, char**) {
    // Block the stop signals before any thread exists, so every thread inherits the mask and one waiter
    // receives them synchronously.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    MainLoop loop(MainLoop::ClockMode::Real);
    ScopedMainLoop installed(loop);

    static ProcessEnvironment environment;
    static XdgUserFolders folders(environment);
    // Events go to the pages through the broadcast hub; the action table is fixed before any page exists.
    auto hub = std::make_shared<BroadcastHub>(std::make_shared<LocalNotificationCenter>());
    BroadcastHub::installShared(hub);
    ActionRouter::installShared(ActionRouter::makeSealed({}));
    const HostServices services = buildServices(environment, folders, hub);
    installShared(services);
    installFolderAccess(services, std::make_shared<XdgUserFolders>(environment), std::nullopt, nullptr, nullptr);
    const CaptureServices capture = installCapture(services, environment);

    logInfo("App", "starting userDataDir=" + services.userDataDir.string() +
                       " dataDir=" + services.paths->baseDataDir().string());

    TaskPool::shared().async([&loop, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        loop.async([&loop, received] {
            logInfo("App", std::string("received ") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ", quitting");
            loop.quit();
        });
    });

    loop.run();
    logInfo("App", "stopped");
    return 0;
}

}  // namespace qiro
