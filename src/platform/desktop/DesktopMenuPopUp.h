#pragma once
// Pop-up menus on GTK (gtk_menu_popup_at_rect at a screen point), built from the host's menu model.
#include "platform/Menu.h"
#include "platform/desktop/DesktopScreens.h"

#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace qiro {

class DesktopMenuPopUp final : public MenuPopUpService {
public:
    explicit DesktopMenuPopUp(std::shared_ptr<const DesktopScreens> screens) : screens_(std::move(screens)) {}
    Point mouseLocation() const override;
    // GTK closes a menu before it activates the chosen item, so `onClosed` runs one loop turn after the close.
    void popUp(std::shared_ptr<Menu> menu, Point location, std::function<void()> onClosed) override;

    // The GTK menu of a model (items hold the model's items until the menu is destroyed; submenus carry their models
    // for menu tracking, the caller sets the top one's).
    static GtkWidget* buildMenu(const Menu& menu);
    // Appends the model's items to a GTK menu shell, as buildMenu does.
    static void fillMenu(GtkWidget* menuShell, const Menu& menu);
    // The menu shown now, or null.
    GtkWidget* shownMenu() const { return shown_; }

private:
    std::shared_ptr<const DesktopScreens> screens_;
    GtkWidget* shown_ = nullptr;
};

}  // namespace qiro
