#pragma once
// The small desktop services: the default handler for addresses, the light or dark appearance, the application
// and the input state. Main thread unless said otherwise.
#include "platform/Appearance.h"
#include "platform/Application.h"
#include "platform/UrlOpener.h"
#include "platform/Window.h"
#include "platform/desktop/DesktopScreens.h"

#include <memory>
#include <vector>

namespace qiro {

class DesktopUrlOpener final : public UrlOpener {
public:
    // Through GIO's default handler for the address's scheme, started directly (never through a shell).
    bool open(const std::string& url) override;
};

class DesktopAppearance final : public Appearance {
public:
    DesktopAppearance();
    // Dark when GTK prefers a dark theme or the theme's name ends in "-dark".
    std::optional<ColorScheme> effectiveScheme() const override;
    void setAppearance(std::optional<ColorScheme> scheme) override;
    // Observers run after a forced change and after GTK's theme settings change.
    void addChangeObserver(std::function<void()> observer) override;

private:
    void notifyObservers();
    bool systemPrefersDark_;
    std::vector<std::function<void()>> observers_;
    bool watching_ = false;
};

class DesktopApplication final : public Application {
public:
    // Presents, on a later turn, the window of the process that last asked for the key, else the most recently
    // shown one.
    void activate(bool ignoringOtherApps) override;
    // X11 has no dock: both policies show the windows in the task bar as they are.
    void setActivationPolicy(ActivationPolicy) override {}
};

class DesktopInputState final : public InputState {
public:
    explicit DesktopInputState(std::shared_ptr<const DesktopScreens> screens) : screens_(std::move(screens)) {}
    std::optional<InputEvent> currentEvent() const override;
    Point mouseLocation() const override;

private:
    std::shared_ptr<const DesktopScreens> screens_;
};

}  // namespace qiro
