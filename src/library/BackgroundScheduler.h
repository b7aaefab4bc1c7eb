#pragma once
// The three maintenance timers: history auto-delete (first after 60 s, then every 6 h), the temporary-folder sweep
// (30 s, then 2 h) and the wallpaper sweep (90 s, then 12 h). Each timer lives on the main loop and hands its job
// to a serial queue of its own, so runs of one job never overlap; the jobs are held weakly through the scheduler and
// nothing runs once it is gone or stopped.
#include "core/Dispatch.h"

#include <memory>
#include <vector>

namespace qiro {

// The jobs the timers run; each never throws.
class MaintenanceJobs {
public:
    virtual ~MaintenanceJobs() = default;
    virtual void deleteOldHistory() = 0;
    virtual void cleanTempDir() = 0;
    virtual void sweepWallpapers() = 0;
};

class BackgroundScheduler {
public:
    static constexpr Duration kHistoryFirst = std::chrono::seconds(60);
    static constexpr Duration kHistoryInterval = std::chrono::hours(6);
    static constexpr Duration kTempFirst = std::chrono::seconds(30);
    static constexpr Duration kTempInterval = std::chrono::hours(2);
    static constexpr Duration kWallpaperFirst = std::chrono::seconds(90);
    static constexpr Duration kWallpaperInterval = std::chrono::hours(12);

    BackgroundScheduler(MainLoop& loop, std::shared_ptr<MaintenanceJobs> jobs);
    ~BackgroundScheduler();
    BackgroundScheduler(const BackgroundScheduler&) = delete;
    BackgroundScheduler& operator=(const BackgroundScheduler&) = delete;

    // Creates and starts the three timers (main loop thread). Timers of an earlier start are kept running.
    void start();
    // Cancels every timer; a job already running finishes (main loop thread).
    void stop();
    size_t timerCount() const { return timers_.size(); }

private:
    MainLoop& loop_;
    std::shared_ptr<MaintenanceJobs> jobs_;
    // Declared before the timers, so the timers are cancelled before the queues wait for their work.
    SerialQueue historyQueue_{"com.hollwick.qiro.maintenance.history"};
    SerialQueue tempQueue_{"com.hollwick.qiro.maintenance.tmp"};
    SerialQueue wallpaperQueue_{"com.hollwick.qiro.maintenance.wallpapers"};
    std::vector<std::unique_ptr<RepeatingTimer>> timers_;
};

}  // namespace qiro
