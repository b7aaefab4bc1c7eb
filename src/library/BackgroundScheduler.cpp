#include "library/BackgroundScheduler.h"

#include <stdexcept>

namespace qiro {

BackgroundScheduler::BackgroundScheduler(MainLoop& loop, std::shared_ptr<MaintenanceJobs> jobs)
    : loop_(loop), jobs_(std::move(jobs)) {
    if (!jobs_) throw std::invalid_argument("BackgroundScheduler needs its jobs");
}

BackgroundScheduler::~BackgroundScheduler() { stop(); }

void BackgroundScheduler::start() {
    // The jobs are reached weakly: the scheduler owns the only strong reference, so a firing that arrives after the
    // scheduler is gone finds nothing to run, and a job never ends the scheduler (and its queues) from inside.
    const std::weak_ptr<MaintenanceJobs> weak = jobs_;
    auto add = [&](SerialQueue& queue, Duration first, Duration interval, void (MaintenanceJobs::*job)()) {
        auto timer = std::make_unique<RepeatingTimer>(loop_, queue, first, interval, [weak, job] {
            if (auto jobs = weak.lock()) ((*jobs).*job)();
        });
        timer->start();
        timers_.push_back(std::move(timer));
    };
    add(historyQueue_, kHistoryFirst, kHistoryInterval, &MaintenanceJobs::deleteOldHistory);
    add(tempQueue_, kTempFirst, kTempInterval, &MaintenanceJobs::cleanTempDir);
    add(wallpaperQueue_, kWallpaperFirst, kWallpaperInterval, &MaintenanceJobs::sweepWallpapers);
}

void BackgroundScheduler::stop() {
    for (auto& timer : timers_) timer->cancel();
    timers_.clear();
}

}  // namespace qiro
