/*
 * Queues the start on the loop and ends it through two flags, so that willTerminate and the loop's
 * quit run once, however termination is asked for.
 */
#include "app/HostApplication.h"

#include "app/AppDelegate.h"
#include "foundation/Logger.h"

namespace qiro {

HostApplication::HostApplication(MainLoop& loop, std::shared_ptr<AppDelegate> delegate)
    : loop_(loop), delegate_(std::move(delegate)) {}

void HostApplication::launch(std::vector<std::string> files) {
    loop_.async([this, files = std::move(files)] {
        delegate_->didFinishLaunching();
        if (!files.empty()) delegate_->openFiles(files);
    });
}

void HostApplication::terminate() {
    if (pending_ || terminated_) return;
    // Set before the delegate is asked, so a reply given inside that call still counts. After a
    // second stop signal has finished, the flag is false and a late reply does nothing.
    pending_ = true;
    const auto reply = delegate_->shouldTerminate(loop_, [this] {
        if (pending_) finish();
    });
    if (reply == AppDelegate::TerminateReply::now) {
        finish();
    } else {
        logInfo("App", "termination waits for running exports");
    }
}

void HostApplication::stopSignal() {
    if (pending_) {
        logInfo("App", "second stop signal, terminating at once");
        finish();
    } else {
        terminate();
    }
}

void HostApplication::finish() {
    if (terminated_) return;
    pending_ = false;
    terminated_ = true;
    delegate_->willTerminate();
    loop_.quit();
}

}  // namespace qiro
