/*
 * Tells a window drag from a click by remembering where the button went down until it is released
 * or the drag starts.
 */
#include "web/DraggableWebView.h"

#include <cmath>

namespace qiro {

DraggableWebView::Outcome DraggableWebView::leftMouseDown(Point location) {
    mouseDownLocationInWindow_ = location;
    // Drops a flag left over from a drag whose mouse-up never arrived, which would otherwise
    // swallow this click's mouse-up.
    suppressNextMouseUpAfterWindowDrag_ = false;
    return Outcome::deliverToPage;
}

DraggableWebView::Outcome DraggableWebView::leftMouseDragged(Point location) {
    if (!mouseDownLocationInWindow_) return Outcome::deliverToPage;
    const double dx = std::fabs(location.x - mouseDownLocationInWindow_->x);
    const double dy = std::fabs(location.y - mouseDownLocationInWindow_->y);
    // Each axis is tested alone: from (10, 10), a move to (13, 13) still goes to the page, one to
    // (13.5, 10) starts the drag.
    if (dx > kDragThreshold || dy > kDragThreshold) {
        // With the press forgotten, one press starts at most one window drag.
        mouseDownLocationInWindow_.reset();
        suppressNextMouseUpAfterWindowDrag_ = true;
        return Outcome::startWindowDrag;
    }
    return Outcome::deliverToPage;
}

DraggableWebView::Outcome DraggableWebView::leftMouseUp() {
    mouseDownLocationInWindow_.reset();
    if (suppressNextMouseUpAfterWindowDrag_) {
        suppressNextMouseUpAfterWindowDrag_ = false;
        return Outcome::swallow;
    }
    return Outcome::deliverToPage;
}

}  // namespace qiro
