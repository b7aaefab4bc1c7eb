#pragma once
// The application's life-cycle calls: launch creates and starts the coordinator; a termination request waits for
// running exports (at most 5 s); termination shuts the coordinator down. Main thread only.
#include "core/Dispatch.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qiro {

class AppCoordinator;
class BuildInfo;
class CoordinatorServices;

class AppDelegate {
public:
    static constexpr Duration kExportWaitLimit = std::chrono::seconds(5);

    enum class TerminateReply { now, later };
    using CoordinatorFactory = std::function<std::shared_ptr<AppCoordinator>()>;

    AppDelegate(std::shared_ptr<const BuildInfo> buildInfo, std::shared_ptr<CoordinatorServices> services,
                CoordinatorFactory makeCoordinator);

    void didFinishLaunching();
    // Now when no export runs. Later otherwise: `reply` runs once on `loop` when the exports have ended or the
    // limit has passed, whichever comes first (the limit is kept here too).
    TerminateReply shouldTerminate(MainLoop& loop, std::function<void()> reply);
    void willTerminate();
    void openFiles(const std::vector<std::string>& paths);
    // A reopen of the running application; always handled here.
    bool shouldHandleReopen();
    // Closing the last window never quits.
    bool shouldTerminateAfterLastWindowClosed() const { return false; }

    const std::shared_ptr<AppCoordinator>& coordinator() const { return coordinator_; }

private:
    std::shared_ptr<const BuildInfo> buildInfo_;
    std::shared_ptr<CoordinatorServices> services_;
    CoordinatorFactory makeCoordinator_;
    std::shared_ptr<AppCoordinator> coordinator_;
};

}  // namespace qiro
