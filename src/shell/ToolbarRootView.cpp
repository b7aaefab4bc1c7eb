/*
 * Holds the state of the button row and turns it into a scene that the surface draws. The layout
 * table fixes the order, itemFrames computes one rectangle per table slot, and both scene and
 * buttonAt use those rectangles, so clicks land where buttons are drawn. Input from the surface
 * goes to the button under the pointer, and a button's change callback leads back to redraw. The
 * building_ flag holds those redraws back while the buttons are created or resized together.
 */
#include "shell/ToolbarRootView.h"

#include "core/Ascii.h"
#include "platform/Appearance.h"
#include "platform/ImageCatalog.h"

#include <filesystem>

namespace qiro {
namespace {

using K = ToolbarButtonKind;

bool isDark(const Appearance& appearance) { return appearance.effectiveScheme() == ColorScheme::dark; }

RgbaColor white(double alpha) { return {1, 1, 1, alpha}; }
RgbaColor black(double alpha) { return {0, 0, 0, alpha}; }

}  // namespace

// Twelve slots: nine buttons and three dividers. itemFrames, scene and buttonAt pair their results
// with this table by index, and the settings menu is placed from the last slot, so settings has to
// stay at the end.
const std::vector<std::optional<ToolbarButtonKind>>& ToolbarRootView::layoutTable() {
    static const std::vector<std::optional<K>> table = {K::close,    std::nullopt, K::screen,    K::window,
                                                        K::area,     K::ocr,       std::nullopt, K::clipboard,
                                                        K::openFile, K::history,   std::nullopt, K::settings};
    return table;
}

const char* ToolbarRootView::kindName(ToolbarButtonKind kind) {
    switch (kind) {
        case K::close: return "close";
        case K::screen: return "screen";
        case K::window: return "window";
        case K::area: return "area";
        case K::ocr: return "ocr";
        case K::clipboard: return "clipboard";
        case K::openFile: return "openFile";
        case K::history: return "history";
        case K::settings: return "settings";
    }
    return "";
}

// building_ starts out true, so a button reporting a change during construction draws nothing.
// scene() looks up every button with at(), which throws while one is missing; the first draw
// therefore waits until the map is full and the handlers are installed.
ToolbarRootView::ToolbarRootView(MainLoop& loop, std::shared_ptr<ToolbarSurface> surface,
                                 std::shared_ptr<const ImageCatalog> images, std::shared_ptr<Appearance> appearance)
    : loop_(loop), surface_(std::move(surface)), images_(std::move(images)), appearance_(std::move(appearance)) {
    // Callbacks given to the buttons, the appearance and the surface may be called after this view
    // is gone; each tests this pointer before using this.
    std::weak_ptr<bool> alive = alive_;
    for (const auto& slot : layoutTable()) {
        if (!slot) continue;
        buttons_[*slot] = std::make_shared<ToolbarButton>(loop_, [this, alive] {
            if (alive.lock() && !building_) redraw();
        });
    }
    installHandlers();
    appearance_->addChangeObserver([this, alive] {
        if (alive.lock()) redraw();
    });
    building_ = false;
    redraw();
}

void ToolbarRootView::setSmall(bool small) {
    if (small == small_) return;
    small_ = small;
    // Swallows the redraw requests of the single buttons, so no frame mixes both sizes and the row
    // is drawn once at the end.
    building_ = true;
    for (auto& [kind, b] : buttons_) b->setSmall(small);
    building_ = false;
    redraw();
}

// Order is top, left, bottom, right: the small row has 12 at the sides, the normal one 8.
ToolbarInsets ToolbarRootView::insets() const {
    return small_ ? ToolbarInsets{6, 12, 6, 12} : ToolbarInsets{12, 8, 12, 8};
}

void ToolbarRootView::setContentSize(Size size) {
    contentSize_ = size;
    redraw();
}

// Equal spacing between the row's items inside the horizontal insets; every item centred vertically. The window
// is lower than a button plus the vertical insets, so those insets yield and the buttons keep their size.
std::vector<Rect> ToolbarRootView::itemFrames() const {
    // Normal size at width 500: nine buttons of 48 and three dividers of 1 take 435, the insets
    // leave 484, so 49 is shared by 11 gaps of about 4.45. The settings button then starts at x =
    // 444, and at height 64 buttons sit at y = 8 and dividers at y = 22.
    const ToolbarInsets in = insets();
    const double side = small_ ? 36 : 48;
    const auto& table = layoutTable();
    double total = 0;
    for (const auto& slot : table) total += slot ? side : 1;
    const double available = contentSize_.width - in.left - in.right;
    // When the window is too narrow the gap stops at 0: items touch but do not overlap, and the
    // row runs past the right inset.
    const double gap = table.size() > 1 ? std::max(0.0, (available - total) / double(table.size() - 1)) : 0;
    std::vector<Rect> frames;
    double x = in.left;
    for (const auto& slot : table) {
        const double w = slot ? side : 1;
        const double h = slot ? side : dividerHeight();
        frames.emplace_back(x, (contentSize_.height - h) / 2, w, h);
        x += w + gap;
    }
    return frames;
}

// Computed from scratch on each call with nothing cached, so a change of size, appearance or
// button state shows up at the next redraw.
ToolbarScene ToolbarRootView::scene() const {
    const bool dark = isDark(*appearance_);
    ToolbarScene s;
    s.size = contentSize_;
    s.cornerRadius = 10;
    s.tint = dark ? black(0.28) : white(0.28);
    // The catalog's own colour is used when it exists, otherwise a system colour name; the surface
    // receives only the name.
    const std::string iconColor = images_->hasColor("ToolbarIconColor") ? "ToolbarIconColor" : "labelColor";
    const std::string labelColor = images_->hasColor("ToolbarLabelColor") ? "ToolbarLabelColor" : "secondaryLabelColor";
    const auto frames = itemFrames();
    const auto& table = layoutTable();
    for (size_t i = 0; i < table.size(); ++i) {
        ToolbarSceneItem item;
        item.frame = frames[i];
        if (!table[i]) {
            item.kind = ToolbarSceneItem::Kind::divider;
            item.fill = {0.5, 0.5, 0.5, 0.3};  // the platform's separator colour stands in here
            item.cornerRadius = 0;
            s.items.push_back(item);
            continue;
        }
        const ToolbarButton& b = *buttons_.at(*table[i]);
        item.iconName = b.iconName();
        item.iconIsSymbol = b.iconIsSymbol();
        item.iconSize = {b.iconSide(), b.iconSide()};
        item.iconColor = iconColor;
        item.labelColor = labelColor;
        item.label = b.labelVisible() ? b.labelText() : "";
        item.tooltip = b.tooltip();
        item.accessibilityLabel = b.accessibilityLabel();
        // Pressed wins over hovered, and a disabled button gets neither highlight, just half
        // opacity. The overlay is white on a dark scheme and black on a light one, so it contrasts
        // with the tint.
        if (b.isEnabled()) {
            item.alpha = 1;
            if (b.isPressed()) {
                item.fill = dark ? white(0.22) : black(0.10);
            } else if (b.isHovered()) {
                item.fill = dark ? white(0.14) : black(0.06);
            }
        } else {
            item.alpha = 0.5;
        }
        s.items.push_back(item);
    }
    return s;
}

void ToolbarRootView::redraw() { surface_->draw(scene()); }

// Gives null for dividers, for the gaps and for points outside the row; mouseDown treats null as
// the background.
std::shared_ptr<ToolbarButton> ToolbarRootView::buttonAt(Point p) const {
    const auto frames = itemFrames();
    const auto& table = layoutTable();
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] && frames[i].contains(p)) return buttons_.at(*table[i]);
    }
    return nullptr;
}

void ToolbarRootView::installHandlers() {
    std::weak_ptr<bool> alive = alive_;
    ToolbarSurfaceHandlers h;
    h.mouseDown = [this, alive](const InputEvent& e) {
        if (!alive.lock()) return;
        // The button hit here is remembered until mouseUp, so it keeps receiving the drag and the
        // release even when the pointer has left it.
        pressTarget_ = buttonAt(e.locationInWindow);
        auto window = window_.lock();
        if (pressTarget_) {
            pressTarget_->mouseDown(e, window.get());
        } else if (window) {
            window->performWindowDrag(e);  // the background moves the window
        }
    };
    h.mouseDragged = [this, alive](const InputEvent& e) {
        if (!alive.lock() || !pressTarget_) return;
        auto window = window_.lock();
        pressTarget_->mouseDragged(e, window.get());
    };
    h.mouseUp = [this, alive](const InputEvent& e) {
        if (!alive.lock() || !pressTarget_) return;
        // Emptied before the call, so a click action that re-enters the view finds no press in
        // progress; the local pointer keeps the button alive until mouseUp returns.
        auto target = std::move(pressTarget_);
        target->mouseUp(e);
    };
    h.pointerMoved = [this, alive](std::optional<Point> p) {
        if (!alive.lock()) return;
        // No point means the pointer has left: over is null and every button loses its hover
        // state. Otherwise at most one button keeps it.
        auto over = p ? buttonAt(*p) : nullptr;
        for (auto& [kind, b] : buttons_) b->setHovered(b == over);
    };
    h.dragEntered = [](const std::vector<std::string>& paths) { return !imageFiles(paths).empty(); };
    h.performDrop = [this, alive](const std::vector<std::string>& paths) {
        if (!alive.lock()) return false;
        const auto files = imageFiles(paths);
        // False refuses the drop. Once an image file is present the drop counts as taken, even if
        // onFilesDropped is unset.
        if (files.empty()) return false;
        if (onFilesDropped) onFilesDropped(files);
        return true;
    };
    surface_->setHandlers(std::move(h));
}

std::vector<std::string> ToolbarRootView::imageFiles(const std::vector<std::string>& paths) {
    static const char* const kExtensions[] = {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp", ".svg"};
    std::vector<std::string> out;
    for (const std::string& p : paths) {
        // Only the last extension counts, in lower case: "A.PNG" gives ".png" and passes,
        // "a.png.zip" gives ".zip" and does not.
        const std::string ext = asciiLowercase(std::filesystem::path(p).extension().string());
        bool image = false;
        for (const char* allowed : kExtensions) image = image || ext == allowed;
        // With the error code argument, a path that cannot be examined yields false instead of
        // throwing.
        std::error_code ec;
        // Only regular files pass (a folder named like an image does not).
        if (image && std::filesystem::is_regular_file(p, ec)) out.push_back(p);
    }
    return out;
}

}  // namespace qiro
