/*
 * Holds the button's state and turns mouse events into either a click or a window drag. A press
 * starts tracking; the first drag past the threshold or the release ends it, so one press never
 * yields both. Setters report through changed() so that the owner can redraw.
 */
#include "shell/ToolbarButton.h"

namespace qiro {

void ToolbarButton::setSmall(bool small) {
    small_ = small;
    changed();
}

void ToolbarButton::setLabelText(std::string text) {
    labelText_ = std::move(text);
    // Overwrites any earlier tooltip, so a different one must be set after the label.
    tooltip_ = labelText_;
    changed();
}

void ToolbarButton::setTooltip(std::string tooltip) {
    tooltip_ = std::move(tooltip);
    changed();
}

void ToolbarButton::setAccessibilityLabel(std::string text) {
    accessibilityLabel_ = std::move(text);
    changed();
}

void ToolbarButton::setIcon(std::string name, bool symbol) {
    iconName_ = std::move(name);
    iconIsSymbol_ = symbol;
    changed();
}

void ToolbarButton::setEnabled(bool enabled) {
    enabled_ = enabled;
    changed();
}

void ToolbarButton::setHovered(bool hovered) {
    // Repeated reports of the same hover state cause no redraw.
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    changed();
}

void ToolbarButton::mouseDown(const InputEvent& event, Window* window) {
    if (!enabled_) {
        if (window) window->performWindowDrag(event);
        return;
    }
    pressed_ = true;
    tracking_ = true;
    downLocation_ = event.locationInWindow;
    changed();
}

void ToolbarButton::mouseDragged(const InputEvent& event, Window* window) {
    if (!tracking_) return;
    const double dx = event.locationInWindow.x - downLocation_.x;
    const double dy = event.locationInWindow.y - downLocation_.y;
    // Compares squared distances, 9 being 3 squared: a move of (3, 0) gives 9 and still counts as
    // a click, (3, 1) gives 10 and starts a drag.
    if (dx * dx + dy * dy <= 9) return;
    // Makes the later mouseUp() return early, so no click follows the drag.
    tracking_ = false;
    if (window) window->performWindowDrag(event);
    endPressLater();
}

void ToolbarButton::mouseUp(const InputEvent&) {
    if (!tracking_) return;
    tracking_ = false;
    handleClick();
    endPressLater();
}

void ToolbarButton::handleClick() {
    if (onClick) onClick();
}

void ToolbarButton::endPressLater() {
    // The button may be destroyed before the queued task runs. It must be owned by a shared_ptr,
    // otherwise the weak pointer is empty and the pressed state never clears.
    std::weak_ptr<ToolbarButton> weak = weak_from_this();
    loop_.async([weak] {
        if (auto self = weak.lock()) {
            self->pressed_ = false;
            self->changed();
        }
    });
}

}  // namespace qiro
