#pragma once
// The native toolbar's drawing surface: the content of the toolbar window. It draws the scene the toolbar's views
// lay out (a tinted, blurred background with rounded corners, one row of buttons and dividers) and reports the
// pointer and dropped files back to them. Main thread.
#include "platform/Geometry.h"
#include "platform/Window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

struct RgbaColor {
    double red = 0, green = 0, blue = 0, alpha = 0;
    bool operator==(const RgbaColor&) const = default;
};

struct ToolbarSceneItem {
    enum class Kind { button, divider };
    Kind kind = Kind::button;
    Rect frame;  // in the surface, origin at the lower left
    // Buttons: an application image (template, tinted with `iconColor`) or a system symbol.
    std::string iconName;
    bool iconIsSymbol = false;
    Size iconSize;
    std::string iconColor;  // a named colour of the application, or a system colour name
    std::string label;      // empty when hidden
    std::string labelColor;
    std::string tooltip;  // empty: none
    std::string accessibilityLabel;
    RgbaColor fill;  // the hover or pressed fill; clear otherwise
    double alpha = 1;
    double cornerRadius = 6;
    bool operator==(const ToolbarSceneItem&) const = default;
};

struct ToolbarScene {
    Size size;
    double cornerRadius = 10;
    RgbaColor tint;
    std::vector<ToolbarSceneItem> items;
    bool operator==(const ToolbarScene&) const = default;
};

// What the surface reports. Locations are in the surface's coordinates.
struct ToolbarSurfaceHandlers {
    std::function<void(const InputEvent& event)> mouseDown;
    std::function<void(const InputEvent& event)> mouseDragged;
    std::function<void(const InputEvent& event)> mouseUp;
    std::function<void(std::optional<Point> pointer)> pointerMoved;  // nothing: the pointer left the surface
    // Files dragged over (answers whether a drop would be taken) and dropped (answers whether it was taken).
    std::function<bool(const std::vector<std::string>& paths)> dragEntered;
    std::function<bool(const std::vector<std::string>& paths)> performDrop;
};

class ToolbarSurface {
public:
    virtual ~ToolbarSurface() = default;
    virtual void draw(const ToolbarScene& scene) = 0;
    virtual void setHandlers(ToolbarSurfaceHandlers handlers) = 0;
};

class ToolbarSurfaceFactory {
public:
    virtual ~ToolbarSurfaceFactory() = default;
    // The surface as the window's whole content.
    virtual std::shared_ptr<ToolbarSurface> makeSurface(const std::shared_ptr<Window>& window) = 0;
};

}  // namespace qiro
