#pragma once
// What happens to a task that throws: every executor catches it and reports it here, then carries on (a queue
// stays usable, a group is still left). core cannot reach the logger, so the composition root sets a handler that
// logs; until then the report goes to standard error.
#include <exception>
#include <functional>
#include <string_view>

namespace qiro {

// Receives one line without its level or category: `task on <where> threw: "<what>"`, the exception's text as a
// JSON string literal, so text that came from a page cannot break or forge a log line.
using TaskFailureHandler = std::function<void(std::string_view message)>;

// Replaces the handler (null restores the standard-error one) and returns the previous one.
TaskFailureHandler setTaskFailureHandler(TaskFailureHandler handler);

// Reports `error` (as caught by catch (...)) for the executor named `where` ("task pool", "main loop", a queue's
// label). Never throws.
void reportTaskFailure(std::string_view where, std::exception_ptr error) noexcept;

// Runs `task`, reporting anything it throws.
template <class F>
void runReportingFailure(std::string_view where, F& task) noexcept {
    try {
        task();
    } catch (...) {
        reportTaskFailure(where, std::current_exception());
    }
}

}  // namespace qiro
