/*
 * Passes the application's life-cycle calls on to a coordinator that a factory makes at launch.
 * File and reopen requests before that find no coordinator and have no effect. A quit request
 * waits only while exports run, answered by their callback or a timer.
 */
#include "app/AppDelegate.h"

#include "app/AppCoordinator.h"
#include "app/BuildInfo.h"
#include "app/CoordinatorServices.h"
#include "foundation/Logger.h"

#include <atomic>

namespace qiro {

AppDelegate::AppDelegate(std::shared_ptr<const BuildInfo> buildInfo, std::shared_ptr<CoordinatorServices> services,
                         CoordinatorFactory makeCoordinator)
    : buildInfo_(std::move(buildInfo)), services_(std::move(services)), makeCoordinator_(std::move(makeCoordinator)) {}

void AppDelegate::didFinishLaunching() {
    if (coordinator_) {
        logWarn("App", "duplicate didFinishLaunching ignored");
        return;
    }
    logInfo("App", "applicationDidFinishLaunching, build=" + buildInfo_->buildDescription());
    // Stored before start() runs, so files and reopen requests arriving meanwhile reach the
    // coordinator, which queues them.
    coordinator_ = makeCoordinator_();
    coordinator_->start();
}

AppDelegate::TerminateReply AppDelegate::shouldTerminate(MainLoop& loop, std::function<void()> reply) {
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto completion = [&loop, once, reply = std::move(reply)] {
        // The export callback and the timer share this flag: the first exchange returns false and
        // posts the reply, the second returns true and stops.
        if (once->exchange(true)) return;
        loop.async(reply);
    };
    if (!services_->waitForPendingExports(kExportWaitLimit, completion)) return TerminateReply::now;
    // The limit holds even when the pipeline never calls back; whichever comes first answers, once.
    loop.after(kExportWaitLimit, completion);
    return TerminateReply::later;
}

void AppDelegate::willTerminate() {
    if (coordinator_) coordinator_->shutdown();
}

void AppDelegate::openFiles(const std::vector<std::string>& paths) {
    if (coordinator_) coordinator_->openFiles(paths);
}

bool AppDelegate::shouldHandleReopen() {
    if (coordinator_) coordinator_->handleReopen();
    return true;
}

}  // namespace qiro
