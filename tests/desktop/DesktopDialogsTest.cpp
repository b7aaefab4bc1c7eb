/*
 * Drives real GTK alerts, file choosers and menus, and checks the URL opener and the appearance
 * setting beside them. A dialog test asks for the dialog with a callback, turns the loop until the
 * widget is mapped, clicks a button or sends Escape, and then waits for the callback to fill a
 * local optional. The dialog is found by searching the toplevels of the whole process, so a case
 * has to see its dialog answered before the next one opens. The opener is checked through a small
 * script registered as the handler of a scheme, which writes down what it received.
 */
#include "DesktopFixture.h"
#include "OtherXClient.h"

#include "platform/desktop/DesktopDialogs.h"
#include "platform/desktop/DesktopMenuPopUp.h"
#include "platform/desktop/DesktopScreens.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/DesktopToolkit.h"
#include "platform/desktop/DesktopWindow.h"
#include "support/TempDir.h"

#include <gtk/gtk.h>

#include <fstream>

using namespace qiro;
using qiro::test::DesktopLoop;
using qiro::test::TempDir;

namespace {

// The visible toplevel of a type (the dialog a test answers).
GtkWidget* findToplevel(GType type) {
    // The caller owns the list but not the widgets in it, so only the list is freed and the answer
    // is a borrowed pointer. With several matches the last one wins.
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = toplevels; l; l = l->next) {
        // Hidden toplevels are passed over, so a dialog that exists but is not on screen does not
        // count as found.
        if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            found = GTK_WIDGET(l->data);
        }
    }
    g_list_free(toplevels);
    return found;
}

// Presses Escape in the window as the keyboard would (the key's hardware code, so GTK's bindings see it).
void pressEscape(GtkWidget* window) {
    GdkKeymapKey* keys = nullptr;
    int count = 0;
    // Finds the hardware keys that produce Escape in the current keymap; the first one is used.
    // The array is allocated for the caller and freed below, after its keycode and group are
    // copied.
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_Escape, &keys,
                                      &count);
    ASSERT_GT(count, 0);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
    // The widget must be realized by now, which is why callers wait until the dialog is mapped.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.keyval = GDK_KEY_Escape;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    event->key.time = GDK_CURRENT_TIME;
    // A made-up event carries no device, so it is given the seat's keyboard, as a real key press
    // would have.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    g_free(keys);
    // Hands the event straight to the widget without passing through the X server, so the dialog
    // does not need the keyboard focus.
    gtk_widget_event(window, event);
    gdk_event_free(event);
}

}  // namespace

// An answer is the index of the button in the request, and Escape has to give the index of the
// cancelling one. present returns before there is an answer, so the test can look at the dialog
// first.
TEST(DesktopDialogs, AlertAnswersTheClickedButtonAndEscapeCancels) {
    DesktopLoop desktop;
    DesktopAlertPresenter alerts;
    struct Case {
        std::vector<std::string> buttons;
        int click;  // the button clicked, or -1 for Escape
        int expected;
    };
    // In these cases Escape answers the last button: index 1 of two and index 2 of three. With no
    // buttons given, the single OK button makes it 0.
    const std::vector<Case> cases = {
        {{"Delete", "Cancel"}, 0, 0},
        {{"Delete", "Cancel"}, 1, 1},
        {{"Delete", "Cancel"}, -1, 1},  // Escape: the confirmation's cancel
        {{}, -1, 0},                    // the platform's one OK button
        {{"Save", "Don't Save", "Cancel"}, -1, 2},
    };
    for (const auto& c : cases) {
        std::optional<int> answer;
        alerts.present({AlertStyle::warning, "Delete the capture?", "It cannot be restored.", c.buttons, {}},
                       [&](int index) { answer = index; });
        GtkWidget* dialog = nullptr;
        // The condition also stores the widget it finds, so dialog is set once the wait succeeds.
        // Being mapped matters as well as being found, since the key event needs the dialog's
        // window.
        ASSERT_TRUE(desktop.runUntil(
            [&] { return (dialog = findToplevel(GTK_TYPE_MESSAGE_DIALOG)) && gtk_widget_get_mapped(dialog); },
            seconds(20), "the alert"));
        EXPECT_FALSE(answer.has_value()) << "answered before the user did";
        if (c.click >= 0) {
            // The buttons' response ids are their indexes, so the number in the case finds the
            // button directly: 1 is "Cancel" in the two-button alert.
            gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), c.click)));
        } else {
            pressEscape(dialog);
        }
        desktop.runUntil([&] { return answer.has_value(); }, seconds(20), "the answer");
        // answer is an optional, so a wait that ran out fails here as a mismatch instead of
        // reading a missing value.
        EXPECT_EQ(answer, c.expected) << "buttons " << c.buttons.size() << " click " << c.click;
        // The alert must be off the screen by the time it has answered, or the next case could
        // find the old one.
        EXPECT_EQ(findToplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr);
    }
}

// An alert is named after the application (window managers show the name in the title bar, the task bar and the
// window switcher) and kept above the window it belongs to, whether or not that window is active; without a
// window of its own (or with a hidden one) it belongs to the active window, here none.
TEST(DesktopDialogs, AlertIsNamedAfterTheApplicationAndBelongsToItsWindow) {
    DesktopLoop desktop;
    DesktopToolkit::setApplicationIdentity("Qiro",
                                           std::filesystem::path(QIRO_SOURCE_DIR) / "resources/icons/AppIcon.svg");
    auto screens = std::make_shared<DesktopScreens>();
    DesktopWindowFactory factory{screens};
    WindowChrome chrome;
    chrome.style = WindowStyle::titled | WindowStyle::closable;
    // The factory answers the general window type; the cast gives access to gtkWindow(), which the
    // comparisons below need.
    auto page = std::static_pointer_cast<DesktopWindow>(
        factory.makeWindow(WindowKind::window, Rect(100, 100, 400, 300), chrome));
    // Never ordered to the front, so it stays hidden and serves as the parent that an alert must
    // not attach to.
    auto hidden = std::static_pointer_cast<DesktopWindow>(
        factory.makeWindow(WindowKind::window, Rect(100, 100, 400, 300), chrome));
    // Shown without the focus (and the pointer away from it), the window is not the active one.
    test::OtherClient pointer;
    ASSERT_TRUE(pointer.connected());
    // The point (2, 2) lies outside the page, which starts at (100, 100), so focus that follows
    // the pointer does not make the page active.
    pointer.moveTo(2, 2);
    page->orderFrontRegardless();
    desktop.runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(page->gtkWindow())); }, seconds(10),
                     "the page window");
    // The expectations below depend on this: if the page were active, the alerts without a usable
    // parent would belong to it and not to none.
    ASSERT_FALSE(gtk_window_is_active(page->gtkWindow()));

    DesktopAlertPresenter alerts;
    struct Case {
        const char* what;
        std::shared_ptr<qiro::Window> parent;
        GtkWindow* expected;
    };
    for (const Case& c : {Case{"its window", page, page->gtkWindow()}, Case{"none", nullptr, nullptr},
                          Case{"a hidden window", hidden, nullptr}}) {
        SCOPED_TRACE(c.what);
        AlertRequest request;
        request.messageText = "Delete the capture?";
        request.parent = c.parent;
        std::optional<int> answer;
        alerts.present(request, [&](int index) { answer = index; });
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(desktop.runUntil(
            [&] { return (dialog = findToplevel(GTK_TYPE_MESSAGE_DIALOG)) && gtk_widget_get_mapped(dialog); },
            seconds(20), "the alert"));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Qiro");
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), c.expected);
        // The request names no buttons, so the one that is there answers with response 0.
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0)));
        ASSERT_TRUE(desktop.runUntil([&] { return answer.has_value(); }, seconds(20), "the answer"));
    }
    hidden->close();
    page->close();
}

// Escape leaves GTK's selection set and reports DELETE_EVENT: only the accept button is an answer.
TEST(DesktopDialogs, ChooserAnswersOnlyTheAcceptButton) {
    DesktopLoop desktop;
    TempDir dir;
    std::filesystem::create_directory(dir / "chosen");
    DesktopFolderChooser chooser;
    // Both runs have the same folder set, so the difference in the answers comes from how the
    // dialog was closed.
    for (const bool accept : {false, true}) {
        std::optional<std::vector<std::filesystem::path>> answer;
        OpenPanelOptions options;
        options.directory = dir / "chosen";
        options.prompt = "Choose";
        chooser.choose(options, [&](std::vector<std::filesystem::path> chosen) { answer = std::move(chosen); });
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(desktop.runUntil(
            [&] { return (dialog = findToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) && gtk_widget_get_mapped(dialog); },
            seconds(20), "the chooser"));
        // Puts the dialog in the folder before it is closed, including in the Escape run, where a
        // selection exists that must not be taken for an answer.
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), (dir / "chosen").c_str());
        if (accept) {
            gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
        } else {
            pressEscape(dialog);
        }
        ASSERT_TRUE(desktop.runUntil([&] { return answer.has_value(); }, seconds(20), "the answer"));
        if (accept) {
            EXPECT_EQ(*answer, std::vector<std::filesystem::path>{dir / "chosen"});
        } else {
            // Cancelling still calls back, with an empty list, so the caller learns that the panel
            // is closed.
            EXPECT_TRUE(answer->empty());
        }
    }
}

// The panel opens in the given folder; without one, or when it is gone, in the home folder (GTK's own start,
// "Recent", takes no typed path).
TEST(DesktopDialogs, ChooserStartsInTheGivenFolderElseTheHomeFolder) {
    DesktopLoop desktop;
    TempDir dir;
    std::filesystem::create_directory(dir / "given");
    DesktopFolderChooser chooser;
    const std::string home = g_get_home_dir();
    struct Case {
        std::optional<std::filesystem::path> directory;
        bool folders;
        std::string expected;
    };
    // The home folder is expected for both kinds of panel when no folder is given, and for a path
    // that was never created. The "given" folder exists and must be kept for both kinds.
    const std::vector<Case> cases = {
        {std::nullopt, true, home},
        {std::nullopt, false, home},
        {dir / "gone", true, home},
        {dir / "given", true, (dir / "given").string()},
        {dir / "given", false, (dir / "given").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory.value_or("(none)").string() + (c.folders ? " folders" : " files"));
        // The answer's content does not matter here; its arrival shows that the panel is finished
        // and the next case may open its own.
        std::optional<std::vector<std::filesystem::path>> answer;
        OpenPanelOptions options;
        options.directory = c.directory;
        options.canChooseDirectories = c.folders;
        options.canChooseFiles = !c.folders;
        chooser.choose(options, [&](std::vector<std::filesystem::path> chosen) { answer = std::move(chosen); });
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(desktop.runUntil(
            [&] { return (dialog = findToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) && gtk_widget_get_mapped(dialog); },
            seconds(20), "the chooser"));
        gchar* current = nullptr;
        // The folder may be set only after the dialog is mapped, so it is polled. Each call
        // returns a new string, so the previous one is freed first, and the last one stays for the
        // check below. The wait's result is ignored because that check then reports the folder
        // actually found.
        desktop.runUntil(
            [&] {
                g_free(current);
                current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
                return current && current == c.expected;
            },
            seconds(5), "the start folder");
        EXPECT_EQ(current ? std::string(current) : std::string("(none)"), c.expected);
        g_free(current);
        // Only closes the panel, after its folder has been read.
        pressEscape(dialog);
        ASSERT_TRUE(desktop.runUntil([&] { return answer.has_value(); }, seconds(20), "the answer"));
    }
}

// The panel and its filter carry names: the given title (else the application's name) and the extensions.
TEST(DesktopDialogs, ChooserAndItsFilterAreNamed) {
    DesktopLoop desktop;
    DesktopFolderChooser chooser;
    struct Case {
        std::string title;
        std::string shown;
    };
    // A given title is shown as it is, and an empty one falls back to the application's name.
    for (const Case& c : {Case{"Open from File", "Open from File"}, Case{"", "Qiro"}}) {
        std::optional<std::vector<std::filesystem::path>> answer;
        OpenPanelOptions options;
        options.canChooseFiles = true;
        options.canChooseDirectories = false;
        options.title = c.title;
        options.allowedExtensions = {"png", "jpg", "webp"};
        chooser.choose(options, [&](std::vector<std::filesystem::path> chosen) { answer = std::move(chosen); });
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(desktop.runUntil(
            [&] { return (dialog = findToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) && gtk_widget_get_mapped(dialog); },
            seconds(20), "the chooser"));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), c.shown.c_str());
        // The list belongs to the caller and the filters to the chooser, so only the list is
        // freed. Its length is checked before the first element is read.
        GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
        ASSERT_EQ(g_slist_length(filters), 1u);
        // The name is made from the extensions in their given order, in capitals and joined by
        // commas: png, jpg and webp become "PNG, JPG, WEBP".
        EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "PNG, JPG, WEBP");
        g_slist_free(filters);
        pressEscape(dialog);
        ASSERT_TRUE(desktop.runUntil([&] { return answer.has_value(); }, seconds(20), "the answer"));
    }
}

// Both the item's handler and the close notice append to one list, so the list shows which ran
// first. The same menu checks that hidden items are left out and that underscores in titles
// survive.
TEST(DesktopDialogs, PopUpMenuRunsTheChosenItemBeforeItsCloseNotice) {
    DesktopLoop desktop;
    auto screens = std::make_shared<DesktopScreens>();
    DesktopMenuPopUp popUp(screens);
    std::vector<std::string> order;
    auto menu = std::make_shared<Menu>();
    auto first = std::make_shared<ClosureMenuItem>("First");
    first->handler = [&] { order.push_back("first"); };
    auto hidden = std::make_shared<ClosureMenuItem>("Hidden");
    hidden->setHidden(true);
    auto second = std::make_shared<ClosureMenuItem>("Second_item");
    second->handler = [&] { order.push_back("second"); };
    menu->addItem(first);
    menu->addItem(hidden);
    menu->addItem(MenuItem::separator());
    menu->addItem(second);
    popUp.popUp(menu, Point{200, 300}, [&] { order.push_back("closed"); });
    GtkWidget* shown = popUp.shownMenu();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(desktop.runUntil([&] { return gtk_widget_get_mapped(shown); }, seconds(20), "the menu"));
    GList* children = gtk_container_get_children(GTK_CONTAINER(shown));
    // Four items went in; the first, the separator and the second come out.
    ASSERT_EQ(g_list_length(children), 3u);  // the hidden item is left out
    GtkWidget* last = GTK_WIDGET(g_list_last(children)->data);
    // GTK reads a single underscore in a mnemonic label as the mark of an access key, so it has to
    // be doubled to be shown as a plain character.
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(last)), "Second__item");
    g_list_free(children);
    // The last argument makes the menu shell close with the activation, so this one call causes
    // both the handler and the close notice.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(shown), last, TRUE);
    // Waits for two entries in whatever order they come, so a wrong order ends the wait too and
    // fails in the comparison.
    desktop.runUntil([&] { return order.size() == 2; }, seconds(20), "the close notice");
    EXPECT_EQ(order, (std::vector<std::string>{"second", "closed"}));
}

// The address reaches the default handler as one argument, exactly as given: no shell sees it.
TEST(DesktopDialogs, UrlOpenerStartsTheDefaultHandlerWithTheAddress) {
    DesktopLoop desktop;
    // Both variables must be set before the test runs: std::getenv answers null otherwise, and a
    // path cannot be made from that. The handler's registration is written below these folders.
    const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
    TempDir out;
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    const auto record = out / "opened.txt";
    {
        std::ofstream script(out / "handler.sh");
        // The script writes the number of arguments and the first argument to a temporary file and
        // then renames it. The rename makes the record appear complete, so the polling below
        // cannot read half of it.
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > " << record.string() << ".tmp && mv " << record.string()
               << ".tmp " << record.string() << "\n";
    }
    // The block above has closed the stream, so the script is fully written before it is made
    // executable and started.
    std::filesystem::permissions(out / "handler.sh", std::filesystem::perms::owner_all);
    {
        std::ofstream entry(data / "applications" / "qiro-test-browser.desktop");
        // %u stands for a single URL in a desktop entry, and the MimeType line declares that this
        // program handles https addresses.
        entry << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << (out / "handler.sh").string()
              << " %u\nMimeType=x-scheme-handler/https;\n";
    }
    {
        std::ofstream list(config / "mimeapps.list");
        // Makes the entry the default for https, so another installed browser is not chosen in its
        // place.
        list << "[Default Applications]\nx-scheme-handler/https=qiro-test-browser.desktop\n";
    }
    DesktopUrlOpener opener;
    // The characters &, ;, $( ) and the quotes would split or change the address if a shell read
    // it. Arriving as one argument with the same text shows that none did.
    const std::string url = "https://example.com/a?b=1&c=$(touch /tmp/x);d='e'";
    ASSERT_TRUE(opener.open(url));
    std::string count, received;
    desktop.runUntil(
        [&] {
            // Opened anew on each try, since the file does not exist until the handler has run.
            std::ifstream in(record);
            return std::getline(in, count) && std::getline(in, received);
        },
        seconds(20), "the handler");
    EXPECT_EQ(count, "1");
    EXPECT_EQ(received, url);
    // No program is registered for this scheme, so the opener must report failure.
    EXPECT_FALSE(opener.open("qiro-no-handler://x"));
}

// The scheme found at the start is the reference for the end. Dark and light are both forced, so
// at least one differs from it, and clearing the choice with nullopt must bring the first value
// back.
TEST(DesktopServices, AppearanceFollowsGtkSettingsAndComesBack) {
    DesktopAppearance appearance;
    const auto system = appearance.effectiveScheme();
    ASSERT_TRUE(system.has_value());
    appearance.setAppearance(ColorScheme::dark);
    EXPECT_EQ(appearance.effectiveScheme(), ColorScheme::dark);
    appearance.setAppearance(ColorScheme::light);
    EXPECT_EQ(appearance.effectiveScheme(), ColorScheme::light);
    appearance.setAppearance(std::nullopt);
    EXPECT_EQ(appearance.effectiveScheme(), system);
}
