#pragma once
// A small per-user key-value store of switches and window frames (the platform's "user defaults").
#include "core/Json.h"

#include <optional>
#include <string>

namespace qiro {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual std::optional<Json> object(const std::string& key) const = 0;
    virtual void set(const std::string& key, const Json& value) = 0;
    virtual void remove(const std::string& key) = 0;

    std::optional<std::string> string(const std::string& key) const {
        auto v = object(key);
        if (v && v->is_string()) return v->get<std::string>();
        return std::nullopt;
    }
    // Missing or not a Bool/number: false, as the platform answers.
    bool boolean(const std::string& key) const {
        auto v = object(key);
        if (!v) return false;
        if (v->is_boolean()) return v->get<bool>();
        if (v->is_number()) return v->get<double>() != 0;
        return false;
    }
};

}  // namespace qiro
