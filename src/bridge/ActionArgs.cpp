/*
 * Reads page-action arguments in layers: static functions hold the conversion rules for a single
 * value, positional readers look up an index and apply them, and the require forms turn an empty
 * result into an exception. An empty result does not tell a missing argument from a mistyped one,
 * so the caller's failure text has to fit both. Objects and arrays are returned as pointers or
 * references into the caller's JSON, which must outlive them.
 */
#include "bridge/ActionArgs.h"

#include "bridge/ActionError.h"

namespace qiro {

// Numbers are compared as doubles, so 1 and 1.0 both give true, while 2 or 0.5 gives nothing
// rather than counting as true.
std::optional<bool> ActionArgs::asBool(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) {
        const double n = value.get<double>();
        if (n == 1) return true;
        if (n == 0) return false;
    }
    return std::nullopt;
}

// Large integers can lose precision on the way to double: 9007199254740993 reads as
// 9007199254740992.
std::optional<double> ActionArgs::asNumber(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

// One wrong element rejects the whole array: ["a", 1] gives nothing, while [] succeeds with an
// empty list.
std::optional<std::vector<std::string>> ActionArgs::asStrings(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<std::string> ActionArgs::string(size_t index) const {
    const Json* v = at(index);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> ActionArgs::boolean(size_t index) const {
    const Json* v = at(index);
    return v ? asBool(*v) : std::nullopt;
}

std::optional<double> ActionArgs::number(size_t index) const {
    const Json* v = at(index);
    return v ? asNumber(*v) : std::nullopt;
}

const Json* ActionArgs::object(size_t index) const {
    const Json* v = at(index);
    return v && v->is_object() ? v : nullptr;
}

std::optional<std::vector<std::string>> ActionArgs::strings(size_t index) const {
    const Json* v = at(index);
    return v ? asStrings(*v) : std::nullopt;
}

const Json* ActionArgs::array(size_t index) const {
    const Json* v = at(index);
    return v && v->is_array() ? v : nullptr;
}

std::string ActionArgs::requireString(size_t index, const std::string& failure) const {
    auto v = string(index);
    if (!v) throw ActionError::invalidArguments(failure);
    return std::move(*v);
}

bool ActionArgs::requireBool(size_t index, const std::string& failure) const {
    auto v = boolean(index);
    if (!v) throw ActionError::invalidArguments(failure);
    return *v;
}

double ActionArgs::requireNumber(size_t index, const std::string& failure) const {
    auto v = number(index);
    if (!v) throw ActionError::invalidArguments(failure);
    return *v;
}

const Json& ActionArgs::requireObject(size_t index, const std::string& failure) const {
    const Json* v = object(index);
    if (!v) throw ActionError::invalidArguments(failure);
    return *v;
}

// Checks the count only, not the types, and accepts extra elements.
void ActionArgs::requireCount(size_t count, const std::string& failure) const {
    if (size() < count) throw ActionError::invalidArguments(failure);
}

}  // namespace qiro
