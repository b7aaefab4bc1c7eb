#pragma once
// A wall clock that shows the time a test sets.
#include "core/Time.h"

#include <cstdint>

namespace qiro {

class FixedWallClock final : public WallClock {
public:
    explicit FixedWallClock(int64_t ms) : ms_(ms) {}
    int64_t epochMillis() const override { return ms_; }
    void set(int64_t ms) { ms_ = ms; }

private:
    int64_t ms_;
};

}  // namespace qiro
