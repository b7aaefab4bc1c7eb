/*
 * Turns a reopen request into one line of JSON and back. Both directions apply the same path rule,
 * so a path the encoder lets through is also accepted by the parser. They differ in how they fail:
 * encoding throws, while parsing returns nothing and gives a short reason.
 */
#include "platform/linux/ReopenMessage.h"

#include "core/Error.h"
#include "core/Json.h"

namespace qiro {

namespace {

bool acceptablePath(std::string_view path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos &&
           path.find('\n') == std::string_view::npos;
}

// Returns nullopt so that a caller can set the reason and leave in one statement; `why` may be
// null.
std::nullopt_t refuse(std::string* why, const char* reason) {
    if (why) *why = reason;
    return std::nullopt;
}

}  // namespace

std::string encodeReopenMessage(const ReopenRequest& request) {
    Json paths = Json::array();
    for (const auto& path : request.paths) {
        if (!isValidUtf8(path) || !acceptablePath(path)) {
            throwError("SingleInstance", -1, "file path not sendable to the running copy: " + toScriptString(path));
        }
        paths.push_back(path);
    }
    std::string line = Json{{"reopen", request.reopen}, {"paths", std::move(paths)}}.dump() + "\n";
    // The newline counts here but is already gone in the parser, hence > here and >= there: a line
    // of 65536 bytes passes, and the parser sees 65535.
    if (line.size() > kReopenMessageLimit) throwError("SingleInstance", -2, "file list too long for the running copy");
    return line;
}

std::optional<ReopenRequest> parseReopenMessage(std::string_view line, std::string* why) {
    if (line.size() >= kReopenMessageLimit) return refuse(why, "message too long");
    auto parsed = parseJson(line);
    if (!parsed) return refuse(why, "not JSON");
    if (!parsed->is_object()) return refuse(why, "not an object");
    auto reopen = parsed->find("reopen");
    if (reopen == parsed->end() || !reopen->is_boolean()) return refuse(why, "\"reopen\" is not a Bool");
    auto paths = parsed->find("paths");
    if (paths == parsed->end() || !paths->is_array()) return refuse(why, "\"paths\" is not an array");
    // One bad path refuses the whole message, so a caller never gets a partial list. An empty
    // array is accepted.
    ReopenRequest request;
    request.reopen = reopen->get<bool>();
    for (const auto& path : *paths) {
        if (!path.is_string()) return refuse(why, "a path is not a string");
        const auto& text = path.get_ref<const std::string&>();
        if (!acceptablePath(text)) return refuse(why, "a path is not absolute");
        request.paths.push_back(text);
    }
    return request;
}

}  // namespace qiro
