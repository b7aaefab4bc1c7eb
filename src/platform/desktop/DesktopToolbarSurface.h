#pragma once
// The native toolbar's surface on GTK 3: the toolbar window's whole content. The background and every item are
// widgets whose fills and corner radii are CSS; icons are template images of the application's own (SVG or PNG
// files named after the icon in one folder), drawn in the icon colour through their alpha. Pointer presses, drags,
// releases and hover go back to the handlers in the surface's y-up coordinates; files arrive as text/uri-list
// drops. Main thread.
#include "platform/ImageCatalog.h"
#include "platform/ToolbarSurface.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDragContext GdkDragContext;

namespace qiro {

class DesktopWindow;

// The application's images and symbols: files "<name>.svg" or "<name>.png" in one folder. It has no named colours,
// so the toolbar's icons and labels take the theme's colours.
class DesktopImageCatalog final : public ImageCatalog {
public:
    explicit DesktopImageCatalog(std::filesystem::path folder) : folder_(std::move(folder)) {}
    bool hasImage(const std::string& name) const override { return !file(name).empty(); }
    bool hasSymbol(const std::string& name) const override { return !file(name).empty(); }
    bool hasColor(const std::string&) const override { return false; }
    // The file of the named image, or empty.
    std::filesystem::path file(const std::string& name) const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

class DesktopToolbarSurface final : public ToolbarSurface {
public:
    DesktopToolbarSurface(const std::shared_ptr<DesktopWindow>& window,
                          std::shared_ptr<const DesktopImageCatalog> icons);
    ~DesktopToolbarSurface() override;
    DesktopToolbarSurface(const DesktopToolbarSurface&) = delete;
    DesktopToolbarSurface& operator=(const DesktopToolbarSurface&) = delete;

    void draw(const ToolbarScene& scene) override;
    void setHandlers(ToolbarSurfaceHandlers handlers) override { handlers_ = std::move(handlers); }

    // Read-backs for the tests.
    GtkWidget* widget() const { return root_; }
    // The widget drawing the scene's item, its icon and its label.
    GtkWidget* itemWidget(size_t index) const { return items_.at(index).box; }
    GtkWidget* itemIcon(size_t index) const { return items_.at(index).icon; }
    GtkWidget* itemLabel(size_t index) const { return items_.at(index).label; }
    const ToolbarScene& scene() const { return scene_; }

private:
    struct Signals;
    struct Item {
        GtkWidget* box = nullptr;    // the fill and corners
        GtkWidget* icon = nullptr;   // GtkImage
        GtkWidget* label = nullptr;  // GtkLabel
        void* css = nullptr;         // GtkCssProvider* of the box
        void* labelCss = nullptr;    // GtkCssProvider* of the label
        // What was last applied, so that a hover change reloads only what changed.
        std::string cssText, labelCssText, iconKey, tooltip;
    };
    void rebuildItems();
    void updateItem(Item& item, const ToolbarSceneItem& scene);
    void updateBackground();
    // A theme or named colour as CSS text.
    std::string colorCss(const std::string& name) const;
    RgbaColor resolveColor(const std::string& name) const;
    Point toSurface(double x, double y) const;
    void requestDropData(GdkDragContext* context, unsigned time, bool dropping);
    void dataReceived(GdkDragContext* context, const std::vector<std::string>& paths, unsigned time);

    GtkWidget* root_;   // GtkEventBox: the background, the events and the drop target
    GtkWidget* fixed_;  // GtkFixed: items at their frames
    void* rootCss_;     // GtkCssProvider*
    std::shared_ptr<const DesktopImageCatalog> icons_;
    std::string rootCssText_;
    std::map<std::string, void*> iconCache_;  // GdkPixbuf*, tinted, by name, pixel size and colour
    ToolbarScene scene_;
    std::vector<Item> items_;
    ToolbarSurfaceHandlers handlers_;
    GdkDragContext* dragContext_ = nullptr;  // the drag whose answer is known (not referenced: compared only)
    bool dragAccepted_ = false;
    bool dragAsked_ = false;
    bool dropping_ = false;
};

class DesktopToolbarSurfaceFactory final : public ToolbarSurfaceFactory {
public:
    explicit DesktopToolbarSurfaceFactory(std::shared_ptr<const DesktopImageCatalog> icons)
        : icons_(std::move(icons)) {}
    // Throws std::invalid_argument for a window that is not a desktop window.
    std::shared_ptr<ToolbarSurface> makeSurface(const std::shared_ptr<Window>& window) override;

private:
    std::shared_ptr<const DesktopImageCatalog> icons_;
};

}  // namespace qiro
