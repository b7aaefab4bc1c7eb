/*
 * Holds what the application puts in the status bar and lets a test play the user opening the menu
 * or dragging files onto the item. The bar hands out items and remembers the newest, which is how
 * a test reaches the item the application received. Handlers stored by the setters run
 * synchronously inside open(), dragEnters() and drop(). The image catalog is separate and answers
 * name lookups from sets fixed at construction.
 */
#pragma once
// The status item, its bar and the named images in memory. Main thread only.
#include "platform/ImageCatalog.h"
#include "platform/StatusItem.h"

#include <set>

namespace qiro {

class HeadlessStatusItem final : public StatusItem {
public:
    void setIcon(std::optional<StatusItemIcon> icon) override { icon_ = std::move(icon); }
    void setTitle(const std::string& title) override { title_ = title; }
    // Menu and updater are replaced together, so an updater never runs on a menu it was not set
    // with. The count rises even when the same menu or null is set.
    void setMenu(std::shared_ptr<Menu> menu, std::function<void(Menu&)> needsUpdate) override {
        menu_ = std::move(menu);
        needsUpdate_ = std::move(needsUpdate);
        ++menusSet_;
    }
    void setFileDropHandlers(DropTest entered, DropTest perform) override {
        entered_ = std::move(entered);
        perform_ = std::move(perform);
    }

    // The user opens the menu: it is brought up to date first.
    std::shared_ptr<Menu> open() {
        // The updater edits the menu in place on every open, so a caller sees fresh items; without
        // an updater the menu is returned as it was set.
        if (menu_ && needsUpdate_) needsUpdate_(*menu_);
        return menu_;
    }
    bool dragEnters(const std::vector<std::string>& paths) const { return entered_ && entered_(paths); }
    // Does not require an earlier dragEnters(), so a test has to call both to follow a whole drag.
    // With no handler set the drop is refused.
    bool drop(const std::vector<std::string>& paths) const { return perform_ && perform_(paths); }

    const std::optional<StatusItemIcon>& icon() const { return icon_; }
    const std::string& title() const { return title_; }
    const std::shared_ptr<Menu>& menu() const { return menu_; }
    int menusSet() const { return menusSet_; }

private:
    std::optional<StatusItemIcon> icon_;
    std::string title_;
    std::shared_ptr<Menu> menu_;
    std::function<void(Menu&)> needsUpdate_;
    DropTest entered_;
    DropTest perform_;
    int menusSet_ = 0;
};

class HeadlessStatusBar final : public StatusBar {
public:
    std::shared_ptr<StatusItem> makeStatusItem() override {
        // Counted before the availability test, so failed attempts show in made() too. A failure
        // leaves item() at the previous item: one success and then one failure give made() 2 and
        // the first item.
        ++made_;
        if (!available_) return nullptr;
        item_ = std::make_shared<HeadlessStatusItem>();
        return item_;
    }
    void setAvailable(bool available) { available_ = available; }
    const std::shared_ptr<HeadlessStatusItem>& item() const { return item_; }
    int made() const { return made_; }

private:
    bool available_ = true;
    std::shared_ptr<HeadlessStatusItem> item_;
    int made_ = 0;
};

class HeadlessImageCatalog final : public ImageCatalog {
public:
    HeadlessImageCatalog(std::set<std::string> images = {}, std::set<std::string> symbols = {},
                         std::set<std::string> colors = {})
        : images_(std::move(images)), symbols_(std::move(symbols)), colors_(std::move(colors)) {}
    bool hasImage(const std::string& name) const override { return images_.count(name) != 0; }
    bool hasSymbol(const std::string& name) const override { return symbols_.count(name) != 0; }
    bool hasColor(const std::string& name) const override { return colors_.count(name) != 0; }

private:
    std::set<std::string> images_;
    std::set<std::string> symbols_;
    std::set<std::string> colors_;
};

}  // namespace qiro
