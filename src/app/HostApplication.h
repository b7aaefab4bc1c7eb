#pragma once
// The application object of the host on its main loop: delivers the launch on the first loop turn, the command
// line's files after it, and runs termination: should-terminate (which may wait for exports), will-terminate, then
// the loop ends. Main thread only.
#include "core/Dispatch.h"

#include <memory>
#include <string>
#include <vector>

namespace qiro {

class AppDelegate;

class HostApplication {
public:
    HostApplication(MainLoop& loop, std::shared_ptr<AppDelegate> delegate);

    // Queues didFinishLaunching and then, when there are any, the files to open.
    void launch(std::vector<std::string> files);
    // A quit request: terminates now or once the delegate's deferred reply comes. Ignored while one is pending.
    void terminate();
    // A stop signal: the first asks to terminate; another one while termination waits ends at once.
    void stopSignal();

    bool isTerminationPending() const { return pending_; }
    bool hasTerminated() const { return terminated_; }

private:
    void finish();

    MainLoop& loop_;
    std::shared_ptr<AppDelegate> delegate_;
    bool pending_ = false;
    bool terminated_ = false;
};

}  // namespace qiro
