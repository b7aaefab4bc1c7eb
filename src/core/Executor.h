#pragma once
// The unit of work and anything work can be handed to, with the duration helpers the dispatch types share.
#include <chrono>
#include <cstdint>
#include <functional>

namespace qiro {

using Task = std::function<void()>;
using Duration = std::chrono::nanoseconds;

inline constexpr Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
inline constexpr Duration millis(int64_t ms) { return std::chrono::milliseconds(ms); }

// Anything work can be handed to. async never throws into the caller.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void async(Task task) = 0;
};

}  // namespace qiro
