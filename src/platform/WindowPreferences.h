#pragma once
// The user's global window preferences that the host honours.
#include "platform/UserDefaults.h"

#include <memory>
#include <optional>
#include <string>

namespace qiro {

class WindowPreferences {
public:
    virtual ~WindowPreferences() = default;
    // The system-wide action on double-clicking a title bar ("Minimize", "Maximize", "None", ...), when set.
    virtual std::optional<std::string> actionOnDoubleClick() const = 0;
    // The older switch "minimise on double-click": nothing when unset, else its boolean value.
    virtual std::optional<bool> miniaturizeOnDoubleClick() const = 0;
};

// The preferences as the user defaults hold them (keys "AppleActionOnDoubleClick" and
// "AppleMiniaturizeOnDoubleClick", global domain included).
class UserDefaultsWindowPreferences final : public WindowPreferences {
public:
    explicit UserDefaultsWindowPreferences(std::shared_ptr<const UserDefaults> defaults) : defaults_(std::move(defaults)) {}
    std::optional<std::string> actionOnDoubleClick() const override {
        return defaults_->string("AppleActionOnDoubleClick");
    }
    std::optional<bool> miniaturizeOnDoubleClick() const override {
        if (!defaults_->object("AppleMiniaturizeOnDoubleClick")) return std::nullopt;
        return defaults_->boolean("AppleMiniaturizeOnDoubleClick");
    }

private:
    std::shared_ptr<const UserDefaults> defaults_;
};

}  // namespace qiro
