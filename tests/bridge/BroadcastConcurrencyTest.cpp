/*
 * Puts the hub under load from several threads and then examines what each page and the in-process
 * observer recorded. Every event carries its thread's number, a running number and a filler text,
 * from which order, completeness and integrity can be checked per thread. The main thread runs the
 * loop that delivers to the pages while the others work. The page results are read only after the
 * threads are joined and the loop is drained, when nothing is written any more.
 */
#include "support/PageHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace qiro {
namespace {

// Emits from several threads while other threads register and unregister pages: every event reaches the page
// that stays registered, whole and in each thread's order; pages that come and go see ordered subsets.
TEST(BroadcastConcurrency, EmitsFromManyThreadsWhilePagesComeAndGo) {
    constexpr int kEmitters = 4;
    constexpr int kPerEmitter = 400;
    constexpr int kChurners = 2;

    test::PageEnvironment env;
    test::Page steady(env, "steady");

    // Guards noticesByThread, since notices are posted from within emit() and the emitters call it
    // at the same time.
    std::mutex noticeMutex;
    std::map<int, std::vector<int>> noticesByThread;
    auto observer = env.notifications->addObserver(
        BroadcastHub::nativeNotificationName, [&](const std::string&, const Json& info) {
            std::lock_guard lock(noticeMutex);
            noticesByThread[info["args"][0].get<int>()].push_back(info["args"][1].get<int>());
        });

    // Each emitter counts this down as it ends. The churners are stopped only after it reaches
    // zero, so pages come and go for as long as events are sent.
    std::atomic<int> emittersLeft{kEmitters};
    std::atomic<bool> stop{false};
    std::mutex churnMutex;
    // Holds only views that were unregistered explicitly, and keeps them alive so that their
    // scripts can be read at the end.
    std::vector<std::shared_ptr<HeadlessWebView>> churned;  // every page that came and went

    std::vector<std::thread> threads;
    for (int t = 0; t < kEmitters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerEmitter; ++i) {
                // A payload long enough that a torn write would show.
                env.hub->emit("tick", Json::array({t, i, std::string(64, static_cast<char>('a' + t))}),
                              Json{{"win_id", "__native__"}});
            }
            --emittersLeft;
        });
    }
    for (int c = 0; c < kChurners; ++c) {
        threads.emplace_back([&, c] {
            int n = 0;
            while (!stop) {
                WebViewConfiguration config;
                auto view = std::dynamic_pointer_cast<HeadlessWebView>(env.webViews->makeWebView(config));
                env.hub->registerWebView(view, "churn" + std::to_string(c));
                std::this_thread::yield();
                if (++n % 2 == 0) {
                    env.hub->unregister(view);
                    std::lock_guard lock(churnMutex);
                    churned.push_back(view);
                }
                // Odd pages just vanish: the hub drops them as dead.
            }
        });
    }

    // Delivering while the emitters still run mixes deliveries with registrations; a single run at
    // the end would miss those overlaps.
    while (emittersLeft > 0) {
        env.loop.runUntilIdle();
        std::this_thread::yield();
    }
    stop = true;
    for (auto& th : threads) th.join();
    // Comes after the join, when no thread can queue more, so it delivers all that is left.
    env.run();
    // The observer refers to locals of this test and must be gone before they are.
    env.notifications->removeObserver(observer);

    // next[t] is the lowest number still allowed from thread t and starts at 0. After event 3 it
    // is 4: a complete list must continue with 4, a partial one may jump to 7 but not repeat 3. A
    // failed ASSERT leaves only this lambda, not the test.
    auto checkOrdered = [&](const std::vector<Json>& events, bool complete, const std::string& who) {
        std::map<int, int> next;
        for (const auto& e : events) {
            ASSERT_EQ(e["event"], "tick") << who;
            const int t = e["args"][0];
            const int i = e["args"][1];
            ASSERT_EQ(e["args"][2], std::string(64, static_cast<char>('a' + t))) << who;
            if (complete) {
                ASSERT_EQ(i, next[t]) << who << " thread " << t;
            } else {
                ASSERT_GE(i, next[t]) << who << " thread " << t;
            }
            next[t] = i + 1;
        }
        // The loop above cannot notice a list that stops early, so each thread must also have
        // reached 400.
        if (complete) {
            for (int t = 0; t < kEmitters; ++t) EXPECT_EQ(next[t], kPerEmitter) << who;
        }
    };

    const auto scripts = steady.webView->evaluatedScripts();
    std::vector<Json> events;
    for (const auto& s : scripts) {
        auto decoded = test::decodeEventScript(s);
        ASSERT_TRUE(decoded) << s;
        events.push_back(*decoded);
    }
    // 4 threads with 400 events each make 1600.
    ASSERT_EQ(events.size(), static_cast<size_t>(kEmitters * kPerEmitter));
    checkOrdered(events, true, "steady page");

    for (const auto& view : churned) {
        std::vector<Json> seen;
        for (const auto& s : view->evaluatedScripts()) {
            auto decoded = test::decodeEventScript(s);
            ASSERT_TRUE(decoded);
            seen.push_back(*decoded);
        }
        checkOrdered(seen, false, "churned page");
    }

    for (int t = 0; t < kEmitters; ++t) {
        std::vector<int> expected(kPerEmitter);
        for (int i = 0; i < kPerEmitter; ++i) expected[i] = i;
        EXPECT_EQ(noticesByThread[t], expected) << "notices of thread " << t;
    }
    // The steady page alone remains, so pages that vanished without unregistering are not counted
    // either.
    EXPECT_EQ(env.hub->subscriberCount(), 1u);
}

}  // namespace
}  // namespace qiro
