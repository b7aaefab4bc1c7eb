/*
 * Converts between epoch times and text. The formatters share toTm, which splits the milliseconds
 * into calendar fields, and work out the millisecond part themselves where they print it. Parsing
 * goes the other way without the C library: fixed-position digits are checked, turned into a day
 * count by daysFromCivil and corrected by the zone offset, so the process's time zone plays no
 * part.
 */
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
// Widens with leading zeros but never truncates, so a value longer than `width` is written whole.
void pad(std::string& out, long v, int width) {
    std::string s = std::to_string(v);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
    out += s;
}

std::tm toTm(int64_t epochMs, bool utc) {
    time_t secs = static_cast<time_t>(epochMs / 1000);
    // Division truncates toward zero, so times before 1970 need rounding down: -1 ms gives 0, then
    // -1, which pairs with a millisecond part of 999.
    if (epochMs < 0 && epochMs % 1000 != 0) --secs;
    std::tm tm{};
    if (utc) gmtime_r(&secs, &tm);
    else localtime_r(&secs, &tm);
    return tm;
}
}  // namespace

std::string formatLocalTime(int64_t epochMs, const std::string& pattern) {
    const std::tm tm = toTm(epochMs, false);
    // The remainder of a negative number is negative; adding 1000 brings it into 0 to 999, so -1
    // becomes 999, matching the second chosen in toTm.
    const long millis = static_cast<long>(((epochMs % 1000) + 1000) % 1000);
    std::string out;
    size_t i = 0;
    // compare clamps at the end of the pattern, so a token cut short there does not match and its
    // letters are copied as they are.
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

namespace qiro {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, which puts the leap day at the end of the year: January and
    // February belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too: January of year 0 becomes y = -1, giving era -1 and yoe
    // 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: 1 March gives 0 and 29 February gives 337 + 28 = 365.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days, and 719468 shifts day 0 to 1970-01-01: that date has era 4 and
    // doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Accepts exactly `count` decimal digits, with no sign or space. `out` may hold a partial value
// after a failure.
bool digits(std::string_view text, size_t at, size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<int64_t> parseIso8601Seconds(std::string_view text) {
    int year, month, day, hour, minute, second;
    // The length test must come before text[4] and the other direct indexing; 20 is the 19
    // characters of date and time plus at least "Z".
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;

    int64_t offset = 0;
    const std::string_view zone = text.substr(19);
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 6 || zone.size() == 5) {
        if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
        int oh, om;
        // Six characters means "+02:00", five means "+0200"; the minutes start at index 4 or 3
        // accordingly.
        const bool colon = zone.size() == 6;
        if (!digits(zone, 1, 2, oh) || (colon && zone[3] != ':') || !digits(zone, colon ? 4 : 3, 2, om) || oh > 23 ||
            om > 59) {
            return std::nullopt;
        }
        offset = (zone[0] == '+' ? 1 : -1) * (int64_t{oh} * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Local time ahead of UTC has a positive offset, so it is subtracted: 10:00:00+02:00 loses
    // 7200 seconds and becomes 08:00:00 UTC.
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

}  // namespace qiro
