#include "core/Time.h"

#include <chrono>
#include <ctime>

namespace qiro {

int64_t epochMillisNow() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t SystemWallClock::epochMillis() const { return epochMillisNow(); }

SystemWallClock& SystemWallClock::instance() {
    static SystemWallClock clock;
    return clock;
}

namespace {
void pad(std::string& out, long v, int width) {
    std::string s = std::to_string(v);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
    out += s;
}

std::tm toTm(int64_t epochMs, bool utc) {
    time_t secs = static_cast<time_t>(epochMs / 1000);
    if (epochMs < 0 && epochMs % 1000 != 0) --secs;
    std::tm tm{};
    if (utc) gmtime_r(&secs, &tm);
    else localtime_r(&secs, &tm);
    return tm;
}
}  // namespace

std::string formatLocalTime(int64_t epochMs, const std::string& pattern) {
    const std::tm tm = toTm(epochMs, false);
    const long millis = static_cast<long>(((epochMs % 1000) + 1000) % 1000);
    std::string out;
    size_t i = 0;
    auto starts = [&](const char* tok) { return pattern.compare(i, std::char_traits<char>::length(tok), tok) == 0; };
    while (i < pattern.size()) {
        if (starts("yyyy")) { pad(out, tm.tm_year + 1900, 4); i += 4; }
        else if (starts("MM")) { pad(out, tm.tm_mon + 1, 2); i += 2; }
        else if (starts("dd")) { pad(out, tm.tm_mday, 2); i += 2; }
        else if (starts("HH")) { pad(out, tm.tm_hour, 2); i += 2; }
        else if (starts("mm")) { pad(out, tm.tm_min, 2); i += 2; }
        else if (starts("ss")) { pad(out, tm.tm_sec, 2); i += 2; }
        else if (starts("SSS")) { pad(out, millis, 3); i += 3; }
        else { out += pattern[i]; ++i; }
    }
    return out;
}

std::string formatIso8601(int64_t epochMs) {
    const std::tm tm = toTm(epochMs, true);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(((epochMs % 1000) + 1000) % 1000));
    return buf;
}

std::string formatIso8601Seconds(int64_t epochMs) {
    const std::tm tm = toTm(epochMs, true);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace qiro
