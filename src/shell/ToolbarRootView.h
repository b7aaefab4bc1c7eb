#pragma once
// The native toolbar's content as a model: a tinted background with corners of radius 10 and one row of nine
// buttons in four groups split by dividers, at the normal or the small size, drawn on a ToolbarSurface; the pointer
// and dropped image files come back from it. Main thread.
#include "core/MainLoop.h"
#include "platform/ToolbarSurface.h"
#include "shell/ToolbarButton.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

class Appearance;
class ImageCatalog;

struct ToolbarInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const ToolbarInsets&) const = default;
};

class ToolbarRootView {
public:
    // The row left to right; nothing is a divider.
    static const std::vector<std::optional<ToolbarButtonKind>>& layoutTable();
    static const char* kindName(ToolbarButtonKind kind);

    ToolbarRootView(MainLoop& loop, std::shared_ptr<ToolbarSurface> surface, std::shared_ptr<const ImageCatalog> images,
                    std::shared_ptr<Appearance> appearance);

    ToolbarButton& button(ToolbarButtonKind kind) { return *buttons_.at(kind); }
    std::shared_ptr<ToolbarButton> buttonPtr(ToolbarButtonKind kind) const { return buttons_.at(kind); }

    bool isSmall() const { return small_; }
    // Re-lays the row out only when the value changes.
    void setSmall(bool small);
    ToolbarInsets insets() const;
    double dividerHeight() const { return small_ ? 16 : 20; }

    // The window's content size; the row is centred in it.
    void setContentSize(Size size);
    void setWindow(std::weak_ptr<Window> window) { window_ = std::move(window); }

    // The scene for the current state and appearance.
    ToolbarScene scene() const;
    // Draws the scene; also on its own after every appearance change.
    void redraw();

    // Receives the non-empty list of dropped image files.
    std::function<void(const std::vector<std::string>& paths)> onFilesDropped;
    // Regular files with an image extension (png, jpg, jpeg, gif, bmp, webp, svg; any case), in order.
    static std::vector<std::string> imageFiles(const std::vector<std::string>& paths);

private:
    std::vector<Rect> itemFrames() const;
    std::shared_ptr<ToolbarButton> buttonAt(Point p) const;
    void installHandlers();

    MainLoop& loop_;
    std::shared_ptr<ToolbarSurface> surface_;
    std::shared_ptr<const ImageCatalog> images_;
    std::shared_ptr<Appearance> appearance_;
    std::weak_ptr<Window> window_;
    std::map<ToolbarButtonKind, std::shared_ptr<ToolbarButton>> buttons_;
    bool small_ = false;
    Size contentSize_{500, 64};
    std::shared_ptr<ToolbarButton> pressTarget_;
    bool building_ = true;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qiro
