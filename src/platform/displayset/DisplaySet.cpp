/*
 * Turns a JSON display-set document into a checked DisplaySet. loadDisplaySet reads and parses the
 * file, and parseDisplaySet walks the members, using one picture parser and one run parser for
 * displays and the window alike. A failed check throws with the member's path in the message, so a
 * caller gets a complete set or none. Displays are sorted after the last one is read.
 */
#include "platform/displayset/DisplaySet.h"

#include "core/Error.h"
#include "core/FileIO.h"

#include <algorithm>
#include <cmath>

namespace qiro {

namespace {

// Does not return, so the code after a failed check can rely on the value it tested.
[[noreturn]] void bad(const std::string& what) { throwError("DisplaySet", -1, "bad display set: " + what); }

double number(const Json& j, const std::string& what) {
    // A missing required member reaches this as a null value and is refused like any other
    // non-number.
    if (!j.is_number() || !std::isfinite(j.get<double>())) bad(what);
    return j.get<double>();
}

Rect rect(const Json& j, const std::string& what) {
    if (!j.is_array() || j.size() != 4) bad(what);
    Rect r(number(j[0], what), number(j[1], what), number(j[2], what), number(j[3], what));
    // The origin may be negative, as for a display left of the primary; only the size must be
    // positive.
    if (!(r.width() > 0) || !(r.height() > 0)) bad(what);
    return r;
}

// Absent members keep the defaults, no delay and ok. Other members are ignored, which lets the
// window object itself be passed in.
DisplaySetRun parseRun(const Json& j, const std::string& what) {
    DisplaySetRun run;
    if (!j.is_object()) bad(what);
    if (auto it = j.find("delay_ms"); it != j.end()) {
        const double d = number(*it, what + ".delay_ms");
        // The limit is ten minutes; within it a fraction is cut off, so 1.9 becomes 1.
        if (d < 0 || d > 600000) bad(what + ".delay_ms");
        run.delayMs = static_cast<int>(d);
    }
    if (auto it = j.find("result"); it != j.end()) {
        if (!it->is_string()) bad(what + ".result");
        const auto s = it->get<std::string>();
        if (s == "ok") run.result = DisplaySetResult::ok;
        else if (s == "fail") run.result = DisplaySetResult::fail;
        else if (s == "exit0_no_file") run.result = DisplaySetResult::exitWithoutFile;
        else if (s == "garbage") run.result = DisplaySetResult::garbage;
        else if (s == "hang") run.result = DisplaySetResult::hang;
        else bad(what + ".result");
    }
    return run;
}

DisplaySetPicture parsePicture(const Json& j, const std::string& what) {
    DisplaySetPicture p;
    p.frame = rect(j.value("frame", Json()), what + ".frame");
    if (auto it = j.find("scale"); it != j.end()) p.scale = number(*it, what + ".scale");
    if (!(p.scale > 0) || p.scale > 16) bad(what + ".scale");
    // Multiplied as doubles, since the product of two ints could overflow. A 1920 x 1080 frame at
    // scale 2 has about 8.3 million pixels and passes; at scale 16 it has about 531 million and is
    // refused.
    if (static_cast<double>(pictureWidth(p)) * pictureHeight(p) > 100e6) bad(what + " is too large");
    if (auto it = j.find("png"); it != j.end()) {
        if (!it->is_string() || it->get<std::string>().empty()) bad(what + ".png");
        p.png = it->get<std::string>();
    }
    if (auto it = j.find("color"); it != j.end()) {
        // A value that is not a string becomes an empty one and fails the length check below.
        const auto s = it->is_string() ? it->get<std::string>() : std::string();
        if (s.size() != 7 || s[0] != '#' || s.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
            bad(what + ".color");
        // "#1080ff" gives 16, 128 and 255; the fourth byte, alpha, keeps its default of 255.
        for (int i = 0; i < 3; ++i) p.rgba[i] = static_cast<uint8_t>(std::stoi(s.substr(1 + 2 * i, 2), nullptr, 16));
    }
    if (auto it = j.find("dpi"); it != j.end()) {
        // Three cases: null turns the resolution off, a number sets it, and an absent member
        // leaves dpi empty with writesDpi still true.
        if (it->is_null()) {
            p.writesDpi = false;
        } else {
            p.dpi = number(*it, what + ".dpi");
            if (!(*p.dpi > 0) || *p.dpi > 100000) bad(what + ".dpi");
        }
    }
    return p;
}

}  // namespace

DisplaySetRun DisplaySetDisplay::run(const std::string& kind) const {
    auto it = runs.find(kind);
    // A kind the file does not list runs at once and succeeds.
    return it == runs.end() ? DisplaySetRun{} : it->second;
}

// lround takes halves away from zero, so 100.5 becomes 101; a frame of 0.3 at scale 1 would round
// to 0 and is raised to 1.
int pictureWidth(const DisplaySetPicture& p) { return std::max(1, static_cast<int>(std::lround(p.frame.width() * p.scale))); }
int pictureHeight(const DisplaySetPicture& p) { return std::max(1, static_cast<int>(std::lround(p.frame.height() * p.scale))); }

void orderDisplays(std::vector<DisplaySetDisplay>& displays) {
    std::stable_sort(displays.begin(), displays.end(), [](const DisplaySetDisplay& a, const DisplaySetDisplay& b) {
        // With the primary at x 0 and others at 1920 and -1920, the order is 0, -1920, 1920.
        if (a.primary != b.primary) return a.primary;
        if (a.picture.frame.x() != b.picture.frame.x()) return a.picture.frame.x() < b.picture.frame.x();
        return a.picture.frame.y() < b.picture.frame.y();
    });
}

DisplaySet parseDisplaySet(const Json& doc) {
    if (!doc.is_object()) bad("not an object");
    DisplaySet set;
    // A missing list counts as empty, and an empty set is accepted.
    const Json displays = doc.value("displays", Json::array());
    if (!displays.is_array()) bad("displays");
    int primaries = 0;
    for (size_t i = 0; i < displays.size(); ++i) {
        const std::string what = "displays[" + std::to_string(i) + "]";
        const Json& d = displays[i];
        if (!d.is_object()) bad(what);
        DisplaySetDisplay display;
        const double id = number(d.value("id", Json()), what + ".id");
        // The id must be whole and fit 32 bits before the cast; a double holds 4294967295 exactly.
        if (id < 0 || id > 4294967295.0 || id != std::floor(id)) bad(what + ".id");
        display.id = static_cast<uint32_t>(id);
        if (auto it = d.find("primary"); it != d.end()) {
            if (!it->is_boolean()) bad(what + ".primary");
            display.primary = it->get<bool>();
        }
        primaries += display.primary ? 1 : 0;
        display.picture = parsePicture(d, what);
        if (auto it = d.find("runs"); it != d.end()) {
            if (!it->is_object()) bad(what + ".runs");
            for (const auto& [kind, run] : it->items()) {
                if (kind != "screen" && kind != "freeze" && kind != "sound") bad(what + ".runs." + kind);
                display.runs[kind] = parseRun(run, what + ".runs." + kind);
            }
        }
        set.displays.push_back(std::move(display));
    }
    // Having no primary is allowed; the order then rests on x and y alone.
    if (primaries > 1) bad("more than one primary display");
    // Sorted after the loop, so the indexes in error messages are positions in the file, not in
    // display order.
    orderDisplays(set.displays);
    if (auto it = doc.find("pointer"); it != doc.end()) {
        if (!it->is_array() || it->size() != 2) bad("pointer");
        set.pointer = {number((*it)[0], "pointer"), number((*it)[1], "pointer")};
    }
    if (auto it = doc.find("window"); it != doc.end()) {
        if (!it->is_object()) bad("window");
        DisplaySetWindow w;
        w.picture = parsePicture(*it, "window");
        if (auto c = it->find("cancel"); c != it->end()) {
            if (!c->is_boolean()) bad("window.cancel");
            w.cancel = c->get<bool>();
        }
        // The window's delay_ms and result sit beside its frame, not under a "runs" member.
        w.run = parseRun(*it, "window");
        set.window = w;
    }
    if (auto it = doc.find("log"); it != doc.end()) {
        if (!it->is_string()) bad("log");
        set.log = it->get<std::string>();
    }
    return set;
}

DisplaySet loadDisplaySet(const std::filesystem::path& file) {
    int err = 0;
    auto text = readWholeFile(file, &err);
    // A read failure carries the system's errno, while bad content is reported through bad().
    if (!text) throw ErrorException(Error::fromErrno(err, "read display set " + file.string()));
    auto doc = parseJson(*text);
    if (!doc) bad("not JSON");
    return parseDisplaySet(*doc);
}

}  // namespace qiro
