/*
 * Turns the tool's arguments into a Request by matching whole command shapes instead of scanning
 * options one by one. parseCommandLine takes the last argument as the file, picks the form from
 * the first one and has the small number parsers vet each field; whatever does not fit a form
 * exactly ends as nullopt.
 */
#include "CommandLine.h"

#include <cstdio>

namespace qiro::screencapture {

namespace {

bool parseDisplayNumber(const std::string& s, int& out) {
    // The cap of four digits keeps std::stoi from throwing; what passes is 1 to 9999.
    if (s.empty() || s.size() > 4 || s[0] == '0' || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::stoi(s);
    return true;
}

bool parseInteger(const std::string& s, double& out) {
    size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
    // A lone "-" fails here because its size equals start. Eleven characters at most stay exact in
    // a double.
    if (s.size() == start || s.size() > 11 || s.find_first_not_of("0123456789", start) != std::string::npos)
        return false;
    out = std::stod(s);
    return true;
}

// A positive width or height in whole points.
bool parseExtent(const std::string& s, double& out) {
    if (s.empty() || s.size() > 6 || s[0] == '0' || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::stod(s);
    return true;
}

bool isFileArgument(const std::string& s) { return !s.empty() && s[0] != '-'; }

}  // namespace

std::optional<Request> parseCommandLine(const std::vector<std::string>& a) {
    Request r;
    const size_t n = a.size();
    // A bare "-W" is refused here too, since its last argument is an option and not a file.
    if (n == 0 || !isFileArgument(a.back())) return std::nullopt;
    r.file = a.back();
    if (a[0] == "-W") {
        r.kind = "window";
        if (n == 2) return r;
        if (n == 3 && a[1] == "-x") return r.mute = true, r;
        return std::nullopt;
    }
    if (a[0] == "-D") {
        r.kind = "screen";
        if (n < 3 || n > 5 || !parseDisplayNumber(a[1], r.display)) return std::nullopt;
        size_t i = 2;
        if (i < n - 1 && a[i] == "-x") r.mute = true, ++i;
        if (i < n - 1 && a[i] == "-C") r.cursor = true, ++i;
        // The options have a fixed order: in "-D 2 -C -x out.png" the -C moves i to 3, the -x
        // there is not looked at again, and i falls short of the file.
        return i == n - 1 ? std::optional(r) : std::nullopt;
    }
    if (a[0] == "-x") {
        r.kind = "freeze";
        r.mute = true;
        if ((n != 4 && n != 5) || a[1] != "-D" || !parseDisplayNumber(a[2], r.display)) return std::nullopt;
        if (n == 5 && a[3] != "-C") return std::nullopt;
        r.cursor = n == 5;
        return r;
    }
    if (a[0].rfind("-R", 0) == 0 && n == 2) {
        r.kind = "region";
        const std::string spec = a[0].substr(2);
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t comma; (comma = spec.find(',', start)) != std::string::npos; start = comma + 1)
            parts.push_back(spec.substr(start, comma - start));
        // The text after the last comma is a part as well, so "1,2,3,4," gives five parts and is
        // refused.
        parts.push_back(spec.substr(start));
        double x = 0, y = 0, w = 0, h = 0;
        if (parts.size() != 4 || !parseInteger(parts[0], x) || !parseInteger(parts[1], y) ||
            !parseExtent(parts[2], w) || !parseExtent(parts[3], h))
            return std::nullopt;
        r.region = Rect(x, y, w, h);
        return r;
    }
    return std::nullopt;
}

void printUsage() {
    std::fprintf(stderr,
                 "usage: qiro-screencapture -W [-x] file | -D n [-x] [-C] file | -x -D n [-C] file | "
                 "-Rx,y,w,h file\n");
}

}  // namespace qiro::screencapture
