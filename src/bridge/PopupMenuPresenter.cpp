/*
 * Turns a page's menu description into a native menu and reports what happens to it as events.
 * show() builds the menu and reads the pointer position at once, then queues the pop-up on the
 * loop. Clicks and the close travel back through the event sink, which the closures hold weakly,
 * so an open menu does not keep the sink alive and events are dropped once it is gone. Malformed
 * fields fall back to defaults instead of failing.
 */
#include "bridge/PopupMenuPresenter.h"

#include "core/Uuid.h"
#include "foundation/Logger.h"

namespace qiro {

namespace {

// Item lists count only when they are arrays of objects.
bool isListOfObjects(const Json& v) {
    // One element that is not an object rejects the whole list; an empty array passes.
    if (!v.is_array()) return false;
    for (const auto& e : v) {
        if (!e.is_object()) return false;
    }
    return true;
}

// Returns a pointer into the caller's tree, valid only while that tree lives unchanged; null means
// the key is absent.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string stringOr(const Json& object, const char* key, std::string fallback) {
    const Json* v = member(object, key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

}  // namespace

PopupMenuPresenter::PopupMenuPresenter(std::shared_ptr<MenuPopUpService> popUp, std::shared_ptr<EventSink> events,
                                       std::function<void()> terminate, MainLoop* loop)
    : popUp_(std::move(popUp)), events_(std::move(events)), terminate_(std::move(terminate)), loop_(loop) {}

std::shared_ptr<Menu> PopupMenuPresenter::buildMenu(const Json& items, int depth) const {
    auto menu = std::make_shared<Menu>();
    menu->setAutoenablesItems(false);
    if (!isListOfObjects(items)) return menu;

    std::weak_ptr<EventSink> events = events_;
    for (const auto& spec : items) {
        // Only a literal false hides an entry; a missing or non-boolean value leaves it shown.
        const Json* visible = member(spec, "visible");
        if (visible && visible->is_boolean() && !visible->get<bool>()) continue;

        const std::string type = stringOr(spec, "type", "normal");
        if (type == "separator") {
            menu->addItem(MenuItem::separator());
            continue;
        }

        auto item = std::make_shared<ClosureMenuItem>(stringOr(spec, "label", ""));
        if (const Json* enabled = member(spec, "enabled"); enabled && enabled->is_boolean()) {
            item->setEnabled(enabled->get<bool>());
        }
        if (type == "checkbox" || type == "radio") {
            if (const Json* checked = member(spec, "checked"); checked && checked->is_boolean()) {
                item->setState(checked->get<bool>() ? MenuItemState::on : MenuItemState::off);
            }
        }

        // A non-empty submenu wins over a click event or role on the same entry. The top menu has
        // depth 0, so submenus are built down to depth 16, and entries there lose theirs. An empty
        // or malformed submenu falls through to the click handling below.
        const Json* submenu = member(spec, "submenu");
        if (submenu && !submenu->empty() && isListOfObjects(*submenu)) {
            // Nested too deep: the entry stays, without its submenu and without an action.
            if (depth < maxSubmenuDepth) item->setSubmenu(buildMenu(*submenu, depth + 1));
            menu->addItem(item);
            continue;
        }

        // A click event takes precedence over the role, so an entry carrying both emits its event
        // and does not quit.
        const std::string clickEvent = stringOr(spec, "_click_evt", "");
        if (!clickEvent.empty()) {
            item->handler = [events, clickEvent] {
                if (auto sink = events.lock()) {
                    sink->emit(clickEvent, Json::array(), Json{{"win_id", "__native__"}}, std::nullopt);
                }
            };
            menu->addItem(item);
            continue;
        }

        if (stringOr(spec, "role", "") == "quit") {
            item->handler = [terminate = terminate_] {
                if (terminate) terminate();
            };
        }
        menu->addItem(item);
    }
    return menu;
}

void PopupMenuPresenter::show(const Json& spec, const std::optional<std::string>& winId) {
    // A request that is not an object is treated as an empty one: a menu without entries still
    // pops up and reports its close.
    const Json empty = Json::object();
    const Json& body = spec.is_object() ? spec : empty;
    std::string menuId;
    if (const Json* id = member(body, "menu_id"); id && id->is_string()) {
        menuId = id->get<std::string>();
    } else {
        menuId = makeUuid();
    }
    // The items are read where they are, never copied: the page's tree is walked only down to the submenu cut.
    const Json noItems = Json::array();
    const Json* items = member(body, "items");
    auto menu = buildMenu(items ? *items : noItems, 0);
    const Point at = popUp_->mouseLocation();

    std::weak_ptr<EventSink> events = events_;
    const std::string closeEvent = "popup_menu_close:" + menuId;
    const std::string origin = winId.value_or("__native__");
    // The closure takes its own copies and not `this`, so the presenter may be gone when the loop
    // runs it.
    auto popUp = popUp_;
    loop().async([popUp, menu, at, events, closeEvent, origin] {
        popUp->popUp(menu, at, [events, closeEvent, origin] {
            if (auto sink = events.lock()) {
                sink->emit(closeEvent, Json::array(), Json{{"win_id", origin}}, std::nullopt);
            }
        });
    });
}

}  // namespace qiro
