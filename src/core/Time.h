#pragma once
// Wall-clock time: epoch milliseconds and local time stamps. Monotonic time lives in the main loop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// Wall time source; tests use a fixed one.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual int64_t epochMillis() const = 0;
};

class SystemWallClock final : public WallClock {
public:
    int64_t epochMillis() const override;
    static SystemWallClock& instance();
};

int64_t epochMillisNow();

// Local time of the epoch milliseconds in a pattern of the letters yyyy MM dd HH mm ss SSS
// (other characters are copied): "yyyyMMdd_HHmmss" gives "20261216_105958".
std::string formatLocalTime(int64_t epochMs, const std::string& pattern);

// ISO-8601 UTC with milliseconds, "2026-12-16T10:59:58.123Z".
std::string formatIso8601(int64_t epochMs);
// ISO-8601 UTC in whole seconds, "2026-12-16T10:59:58Z".
std::string formatIso8601Seconds(int64_t epochMs);
// Seconds since 1970 of an internet date-time "yyyy-MM-ddTHH:mm:ss" followed by "Z" or a numeric offset
// ("+02:00", "-0530"); no fraction. Nothing for any other text or an impossible date or time.
std::optional<int64_t> parseIso8601Seconds(std::string_view text);

}  // namespace qiro
