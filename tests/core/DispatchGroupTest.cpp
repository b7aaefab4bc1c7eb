/*
 * Checks that a group entered once makes a bounded wait time out and holds back its notify task
 * until leave, after which the loop runs it.
 */
#include "core/DispatchGroup.h"
#include "core/MainLoop.h"

#include <gtest/gtest.h>

using namespace qiro;

TEST(DispatchGroup, WaitWithLimitAndNotify) {
    MainLoop loop;
    DispatchGroup group;
    group.enter();
    EXPECT_FALSE(group.wait(std::chrono::milliseconds(10)));
    bool notified = false;
    group.notify(loop, [&] { notified = true; });
    loop.runUntilIdle();
    EXPECT_FALSE(notified);
    group.leave();
    EXPECT_TRUE(group.wait(std::chrono::milliseconds(10)));
    loop.runUntilIdle();
    EXPECT_TRUE(notified);
}
