#pragma once
// The one reader of page-action arguments: by position, with the host's type rules.
//   String   a JSON string.
//   Bool     true or false, or a number equal to 1 or 0.
//   Number   any JSON number, or a boolean as 1 or 0; read as a double.
//   Object   a JSON object.
//   Strings  an array whose elements are all strings.
//   Array    any array.
// A position beyond the end reads like a value of the wrong type. Arguments that are not an array count as none.
// The require* forms throw ActionError::invalidArguments with the caller's text when the check fails.
#include "core/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace qiro {

class ActionArgs {
public:
    explicit ActionArgs(const Json& args) : args_(args.is_array() ? &args : nullptr) {}

    size_t size() const { return args_ ? args_->size() : 0; }
    // The element at `index`, or null beyond the end.
    const Json* at(size_t index) const { return index < size() ? &(*args_)[index] : nullptr; }

    std::optional<std::string> string(size_t index) const;
    std::optional<bool> boolean(size_t index) const;
    std::optional<double> number(size_t index) const;
    const Json* object(size_t index) const;
    std::optional<std::vector<std::string>> strings(size_t index) const;
    const Json* array(size_t index) const;

    std::string requireString(size_t index, const std::string& failure) const;
    bool requireBool(size_t index, const std::string& failure) const;
    double requireNumber(size_t index, const std::string& failure) const;
    const Json& requireObject(size_t index, const std::string& failure) const;
    // Throws unless there are at least `count` elements.
    void requireCount(size_t count, const std::string& failure) const;

    // The JSON rules on their own, for values that are not positional arguments (option objects).
    static std::optional<bool> asBool(const Json& value);
    static std::optional<double> asNumber(const Json& value);
    static std::optional<std::vector<std::string>> asStrings(const Json& value);

private:
    const Json* args_;
};

}  // namespace qiro
