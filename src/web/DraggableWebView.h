#pragma once
// The pointer rules of the page views: a draggable page turns a press moved by more than 3 points into a window
// drag (and swallows the mouse-up that ends it); no page shows a context menu. A platform web view feeds its
// left-button events through these and delivers to the page only what they let through.
#include "platform/Geometry.h"

#include <optional>

namespace qiro {

// BaseWebView: every context-menu item is removed before the menu would show, so no menu shows.
struct BaseWebView {
    static constexpr bool showsContextMenu = false;
};

class DraggableWebView {
public:
    static constexpr double kDragThreshold = 3.0;
    // The first click in an inactive window is both activation and a click on the page.
    static constexpr bool acceptsFirstMouse = true;

    enum class Outcome { deliverToPage, startWindowDrag, swallow };

    Outcome leftMouseDown(Point locationInWindow);
    Outcome leftMouseDragged(Point locationInWindow);
    Outcome leftMouseUp();

    const std::optional<Point>& mouseDownLocationInWindow() const { return mouseDownLocationInWindow_; }
    bool suppressNextMouseUpAfterWindowDrag() const { return suppressNextMouseUpAfterWindowDrag_; }

private:
    std::optional<Point> mouseDownLocationInWindow_;
    bool suppressNextMouseUpAfterWindowDrag_ = false;
};

}  // namespace qiro
