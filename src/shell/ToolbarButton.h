#pragma once
// One square toolbar button as a model: icon over a small label, hover and pressed states, and the press
// handling that lets a drag on any button move the toolbar window. The root view draws it. Main thread.
#include "core/MainLoop.h"
#include "platform/Window.h"

#include <functional>
#include <memory>
#include <string>

namespace qiro {

enum class ToolbarButtonKind { close, screen, window, area, ocr, clipboard, openFile, history, settings };

class ToolbarButton : public std::enable_shared_from_this<ToolbarButton> {
public:
    // `changed` runs whenever something drawn changed.
    ToolbarButton(MainLoop& loop, std::function<void()> changed) : loop_(loop), changed_(std::move(changed)) {}

    // 36 small, else 48; icons 20 or 24.
    double side() const { return small_ ? 36 : 48; }
    double iconSide() const { return small_ ? 20 : 24; }
    bool isSmall() const { return small_; }
    void setSmall(bool small);
    // Caption and tooltip; the caption shows only with text and at the normal size.
    const std::string& labelText() const { return labelText_; }
    void setLabelText(std::string text);
    bool labelVisible() const { return !labelText_.empty() && !small_; }
    const std::string& tooltip() const { return tooltip_; }
    void setTooltip(std::string tooltip);
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string text);
    // The icon: an application image, or (symbol) a system symbol; always drawn as a template.
    const std::string& iconName() const { return iconName_; }
    bool iconIsSymbol() const { return iconIsSymbol_; }
    void setIcon(std::string name, bool symbol = false);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isHovered() const { return hovered_; }
    void setHovered(bool hovered);
    bool isPressed() const { return pressed_; }

    std::function<void()> onClick;

    // The press: a disabled button drags the window at once; otherwise a move of more than 3 points drags the
    // window and sends no click, a release sends the click wherever it happens. The pressed state ends on the
    // next turn of the main loop.
    void mouseDown(const InputEvent& event, Window* window);
    void mouseDragged(const InputEvent& event, Window* window);
    void mouseUp(const InputEvent& event);
    void handleClick();

private:
    void endPressLater();
    void changed() {
        if (changed_) changed_();
    }

    MainLoop& loop_;
    std::function<void()> changed_;
    bool small_ = false;
    std::string labelText_;
    std::string tooltip_;
    std::string accessibilityLabel_;
    std::string iconName_;
    bool iconIsSymbol_ = false;
    bool enabled_ = true;
    bool hovered_ = false;
    bool pressed_ = false;
    bool tracking_ = false;
    Point downLocation_;
};

}  // namespace qiro
