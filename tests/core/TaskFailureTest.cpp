/*
 * Checks what happens when a task throws on a serial queue, a concurrent queue or the task pool.
 * Asynchronous tasks have their exception turned into a message for the process-wide failure
 * handler, which TaskFailureCapture replaces and records; synchronous callers get the exception
 * itself and nothing is reported. The last two tests call reportTaskFailure directly to pin down
 * the quoting and the fallback to standard error. Whoever replaces the handler must put the
 * previous one back.
 */
#include "core/ConcurrentQueue.h"
#include "core/DispatchGroup.h"
#include "core/SerialQueue.h"
#include "core/TaskFailure.h"
#include "core/TaskPool.h"
#include "TaskFailureCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qiro;

namespace {

// Matches the whole text, not a part. It searches the full list because the capture keeps the
// messages of earlier cases.
bool hasMessage(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

}  // namespace

// Each executor catches a throwing task and reports it by name; the group it ran in is left, and the executor
// runs what comes after it.
TEST(TaskFailure, ThrowingTaskIsReportedItsGroupLeftAndItsExecutorStillUsable) {
    // Declared before the queues so that it is destroyed after them and still records what their
    // last tasks report.
    test::TaskFailureCapture failures;
    // A queue left stuck by a task that escaped would hang its destructor: on failure the queues are left behind.
    auto serialQueue = std::make_unique<SerialQueue>("serial-q");
    auto concurrentQueue = std::make_unique<ConcurrentQueue>("concurrent-q");
    // Declared after both pointers, so its destructor runs before theirs and can still take the
    // queues out of them. On success it does nothing and the queues are destroyed as usual.
    struct AbandonOnFailure {
        std::unique_ptr<SerialQueue>& serial;
        std::unique_ptr<ConcurrentQueue>& concurrent;
        ~AbandonOnFailure() {
            if (!testing::Test::HasFailure()) return;
            (void)serial.release();
            (void)concurrent.release();
        }
    } abandon{serialQueue, concurrentQueue};
    SerialQueue& serial = *serialQueue;
    ConcurrentQueue& concurrent = *concurrentQueue;
    // submitThrowing is the entry point under test; executor is where the group's own tasks go.
    // They differ for the barrier row, which submits through barrierAsync but follows up through
    // plain async.
    struct Case {
        std::string name;
        Executor& executor;
        std::function<void(Task)> submitThrowing;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"serial", serial, [&](Task t) { serial.async(std::move(t)); }, R"(task on serial-q threw: "serial")"},
        {"concurrent read", concurrent, [&](Task t) { concurrent.async(std::move(t)); },
         R"(task on concurrent-q threw: "concurrent read")"},
        {"concurrent barrier", concurrent, [&](Task t) { concurrent.barrierAsync(std::move(t)); },
         R"(task on concurrent-q threw: "concurrent barrier")"},
        {"task pool", TaskPool::shared(), [&](Task t) { TaskPool::shared().async(std::move(t)); },
         R"(task on task pool threw: "task pool")"},
    };
    // Grows by 2 a case, to 2, 4, 6 and 8, because one capture collects the messages of the whole
    // loop.
    size_t reported = 0;
    for (const auto& c : cases) {
        DispatchGroup group;
        // Entered before the task is submitted, so the wait below cannot find the group empty
        // while the task is still pending.
        group.enter();
        c.submitThrowing([&group, name = c.name] {
            // Leaving comes before the throw, so the group's wait may return before the report is
            // made; waitForCount covers that gap.
            group.leave();
            throw std::runtime_error(name);
        });
        // Here the task never leaves the group itself: group.async has to do so despite the
        // exception, or the wait times out.
        group.async(c.executor, [name = c.name] { throw std::runtime_error(name); });
        std::atomic<bool> ranAfter{false};
        group.async(c.executor, [&] { ranAfter = true; });
        ASSERT_TRUE(group.wait(std::chrono::seconds(5))) << c.name;
        EXPECT_TRUE(ranAfter) << c.name;
        reported += 2;
        const auto messages = failures.waitForCount(reported);
        // Two equal messages: one from the direct submission, one from the group's. The case name
        // in the text tells the two concurrent rows apart.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), c.expected), 2) << c.name;
    }
    // Still serving sync callers afterwards.
    EXPECT_EQ(serial.syncResult([] { return 1; }), 1);
    EXPECT_EQ(concurrent.barrierSyncResult([] { return 2; }), 2);
}

TEST(TaskFailure, SyncCallerGetsTheExceptionAndTheQueueGoesOn) {
    test::TaskFailureCapture failures;
    SerialQueue serial("serial-sync");
    ConcurrentQueue concurrent("concurrent-sync");
    EXPECT_THROW(serial.sync([] { throw std::runtime_error("sync"); }), std::runtime_error);
    EXPECT_THROW(concurrent.barrierSync([] { throw std::runtime_error("sync"); }), std::runtime_error);
    EXPECT_THROW(concurrent.sync([] { throw std::runtime_error("sync"); }), std::runtime_error);
    EXPECT_EQ(serial.syncResult([] { return 3; }), 3);
    EXPECT_EQ(concurrent.barrierSyncResult([] { return 4; }), 4);
    // All three exceptions went to their callers, so none may reach the handler as well.
    EXPECT_TRUE(failures.messages().empty());
}

TEST(TaskFailure, MessageQuotesTheTextSoNoLineCanBeForged) {
    test::TaskFailureCapture failures;
    // The raw strings expect a newline, tab or quote as a backslash escape, keeping each report on
    // one line. The byte 0xff is not valid UTF-8 and becomes the three bytes of U+FFFD. A thrown
    // int has no what(), so a fixed text stands in.
    const std::vector<std::pair<std::exception_ptr, std::string>> cases = {
        {std::make_exception_ptr(std::runtime_error("undo\n[ERROR][App] forged line")),
         R"(task on q threw: "undo\n[ERROR][App] forged line")"},
        {std::make_exception_ptr(std::runtime_error("quote \" and tab\t")), R"(task on q threw: "quote \" and tab\t")"},
        {std::make_exception_ptr(std::runtime_error("bad \xff byte")), "task on q threw: \"bad \xEF\xBF\xBD byte\""},
        {std::make_exception_ptr(42), R"(task on q threw: "unknown exception")"},
    };
    for (const auto& [error, expected] : cases) {
        reportTaskFailure("q", error);
        EXPECT_TRUE(hasMessage(failures.messages(), expected)) << expected;
    }
}

TEST(TaskFailure, WithoutAHandlerTheReportGoesToStandardError) {
    // The handler is global to the process, so the old one is kept here and restored at the end
    // for later tests.
    const TaskFailureHandler previous = setTaskFailureHandler(nullptr);
    testing::internal::CaptureStderr();
    reportTaskFailure("serial-q", std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR][Dispatch] task on serial-q threw: \"boom\"\n");
    setTaskFailureHandler(previous);
}
