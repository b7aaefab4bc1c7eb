#pragma once
// The rules of the host's borderless key windows and panels that a platform window applies: both become key and
// main whatever their style; a panel stays when the application is deactivated; a frame is left unconstrained when
// asked; the window's close command works without a close button when keyboard close is on.
#include "platform/Window.h"

#include <functional>
#include <optional>
#include <string_view>

namespace qiro {

struct BorderlessKeyWindow {
    static constexpr bool canBecomeKeyWindow = true;
    static constexpr bool canBecomeMainWindow = true;
    // The action name of the close command in menus.
    static constexpr std::string_view closeAction = "performClose:";

    // The proposed frame unchanged when constraints are off, else the platform's constrained frame.
    static Rect constrainFrameRect(const Window& window, const Rect& proposed,
                                   const std::function<Rect(const Rect&)>& platformConstrain);
    // With keyboard close on, the close item is enabled; nothing means the platform validates the item.
    static std::optional<bool> validateMenuItem(const Window& window, std::string_view action);
};

struct BorderlessKeyPanel {
    static constexpr bool canBecomeKeyWindow = true;
    static constexpr bool canBecomeMainWindow = true;
    static constexpr bool hidesOnDeactivate = false;
};

}  // namespace qiro
