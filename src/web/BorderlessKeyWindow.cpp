/*
 * Answers two questions for a platform window from its chrome flags: which frame it may take, and
 * whether its close item is enabled.
 */
#include "web/BorderlessKeyWindow.h"

namespace qiro {

Rect BorderlessKeyWindow::constrainFrameRect(const Window& window, const Rect& proposed,
                                             const std::function<Rect(const Rect&)>& platformConstrain) {
    // An empty platformConstrain counts as no constraint, since calling it would throw.
    if (window.chrome().disableFrameConstraints || !platformConstrain) return proposed;
    return platformConstrain(proposed);
}

std::optional<bool> BorderlessKeyWindow::validateMenuItem(const Window& window, std::string_view action) {
    if (window.chrome().supportsKeyboardClose && action == closeAction) return true;
    return std::nullopt;
}

}  // namespace qiro
