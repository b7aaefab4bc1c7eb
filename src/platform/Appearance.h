#pragma once
// The application's appearance: what it looks like now, and the appearance the user chose for it.
#include <functional>
#include <optional>

namespace qiro {

enum class ColorScheme { light, dark };

class Appearance {
public:
    virtual ~Appearance() = default;
    // The best match of the effective appearance among the light and dark system appearances; nothing when
    // neither matches.
    virtual std::optional<ColorScheme> effectiveScheme() const = 0;
    // Forces light or dark, or (nothing) follows the system again. Main thread.
    virtual void setAppearance(std::optional<ColorScheme> scheme) = 0;
    // Runs `observer` on the main thread after every change of the effective appearance (the system's switch or
    // a forced one), for the life of the process.
    virtual void addChangeObserver(std::function<void()> observer) = 0;
};

}  // namespace qiro
