#pragma once
// What the desktop tests share: the process's real-clock main loop served by GLib, run until a test says done,
// with a watchdog so a fault ends the test instead of hanging it.
#include "core/Dispatch.h"
#include "platform/desktop/GlibMainLoopDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace qiro::test {

class DesktopLoop {
public:
    DesktopLoop() : guard_(loop) {
        driver = std::make_shared<GlibMainLoopDriver>(loop);
        loop.setDriver(driver);
    }
    ~DesktopLoop() { loop.setDriver(nullptr); }

    // Runs the loop until `done` answers true (checked after every task slice and every 10 ms), or fails the test
    // after `limit`, and never before kLeastWait: a loaded machine (CI on two processors beside other builds)
    // stretches a moment's work to seconds, and a wait ends as soon as its event comes. True when `done` was reached.
    static constexpr Duration kLeastWait = seconds(30);
    bool runUntil(const std::function<bool()>& done, Duration limit = seconds(30), const std::string& what = "") {
        limit = std::max(limit, kLeastWait);
        bool reached = false;
        bool expired = false;
        auto watchdog = loop.after(limit, [&] {
            expired = true;
            loop.quit();
        });
        std::function<void()> poll;
        MainLoop::TimerId pollTimer = 0;
        poll = [&] {
            if (done()) {
                reached = true;
                loop.quit();
                return;
            }
            pollTimer = loop.after(millis(10), poll);
        };
        loop.async(poll);
        loop.run();
        loop.cancel(watchdog);
        loop.cancel(pollTimer);
        if (expired && !reached) ADD_FAILURE() << "timed out waiting" << (what.empty() ? "" : " for " + what);
        return reached;
    }

    MainLoop loop{MainLoop::ClockMode::Real};
    std::shared_ptr<GlibMainLoopDriver> driver;

private:
    ScopedMainLoop guard_;
};

}  // namespace qiro::test
