#include "core/TaskFailure.h"

#include "core/Json.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace qiro {

namespace {

std::mutex gHandlerMutex;
// Shared so a report in flight keeps the handler it started with while another thread replaces it.
std::shared_ptr<const TaskFailureHandler> gHandler;

std::string describe(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown exception";
}

}  // namespace

TaskFailureHandler setTaskFailureHandler(TaskFailureHandler handler) {
    auto next = handler ? std::make_shared<const TaskFailureHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(gHandlerMutex);
    auto previous = std::exchange(gHandler, std::move(next));
    return previous ? *previous : TaskFailureHandler{};
}

void reportTaskFailure(std::string_view where, std::exception_ptr error) noexcept {
    try {
        const std::string quoted = Json(describe(error)).dump(-1, ' ', false, Json::error_handler_t::replace);
        const std::string message = "task on " + std::string(where) + " threw: " + quoted;
        std::shared_ptr<const TaskFailureHandler> handler;
        {
            std::lock_guard lock(gHandlerMutex);
            handler = gHandler;
        }
        if (handler) {
            (*handler)(message);
        } else {
            std::fprintf(stderr, "[ERROR][Dispatch] %s\n", message.c_str());
        }
    } catch (...) {
        // A failing report must not take the worker down with it.
    }
}

}  // namespace qiro
