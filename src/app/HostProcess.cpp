#include "app/HostProcess.h"

#include "core/Dispatch.h"
#include "foundation/Logger.h"

#include <csignal>
#include <pthread.h>

namespace qiro {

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

    logInfo("App", "starting");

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
