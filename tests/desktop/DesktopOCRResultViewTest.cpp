// The OCR result window's controller over its GTK view, recognizing through the real service with a scripted
// recognizer: typed text undone and redone through the main menu's broadcasts, copy to the X clipboard, the
// language pop-up, and closing that only hides the one window.
#include "DesktopFixture.h"
#include "OtherXClient.h"

#include "foundation/LocalizationService.h"
#include "ocr/OCRService.h"
#include "ocr/OCRWindowController.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/desktop/DesktopClipboard.h"
#include "platform/desktop/DesktopOCRResultView.h"
#include "platform/desktop/DesktopScreens.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/headless/FixedLocaleNames.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "platform/headless/ScriptedTextRecognizer.h"
#include "platform/linux/LinuxImageCodec.h"
#include "support/RecordingEventSink.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstring>
#include <string>

using namespace qiro;
using qiro::test::DesktopLoop;
using qiro::test::OtherClient;

namespace {

// Counts the views made, so a test sees the window's controls are built once.
struct CountingViews final : OCRResultViewFactory {
    std::shared_ptr<OCRResultView> makeView(const std::shared_ptr<qiro::Window>& window) override {
        ++made;
        last = real.makeView(window);
        return last;
    }
    DesktopOCRResultViewFactory real;
    int made = 0;
    std::shared_ptr<OCRResultView> last;
};

// The OCR window as the host builds it on the desktop, over the scripted recognizer.
struct OCRDesktop {
    OCRDesktop() {
        // The harness's server has no window manager and its focus follows the pointer: a window mapped under the
        // pointer would take the focus from it and lose it again when given the focus itself, and an unpinned OCR
        // window closes when it loses the focus. The pointer rests in a corner, away from the centred window.
        other.moveTo(0, 0);
        recognizer->setLanguages({"en-US", "de-DE"});
        OCRWindowController::Services s;
        s.windows = windows;
        s.views = views;
        s.localization = std::make_shared<LocalizationService>([] { return std::optional<Json>("en"); });
        s.defaults = std::make_shared<MemoryUserDefaults>();
        s.events = std::make_shared<RecordingEventSink>();
        s.notifications = notifications;
        s.mainLoop = &desktop.loop;
        s.copyText = [this](const std::string& text) { return clipboard->writeText(text); };
        s.loadCapabilities = OCRWindowController::capabilitiesFrom(service);
        s.recognizeImage = OCRWindowController::recognizerFrom(service);
        s.presentWindow = OCRWindowController::presenterFor(std::make_shared<DesktopApplication>());
        controller = OCRWindowController::create(std::move(s));
        window = std::dynamic_pointer_cast<DesktopWindow>(controller->window());
    }

    GtkWidget* widget(const char* name) const { return find(GTK_WIDGET(window->gtkWindow()), name); }

    // Shows an image whose recognition finds `lines` and waits until the text is shown.
    void showAndRecognize(std::vector<std::string> lines, const std::string& expected) {
        enqueue(std::move(lines));
        Image image;
        image.width = image.height = 8;
        image.rgba.assign(image.byteCount(), 255);
        controller->show(image);
        ASSERT_TRUE(desktop.runUntil([&] { return !controller->isRecognizing() && viewText() == expected; },
                                     seconds(20), "the recognized text"))
            << "shown: \"" << viewText() << "\", status: \"" << statusText() << "\"";
    }
    void enqueue(std::vector<std::string> lines) {
        std::vector<RecognizedLine> run;
        for (auto& text : lines) run.push_back(RecognizedLine{std::move(text), 0.9f, {0.1, 0.5, 0.5, 0.1}});
        recognizer->enqueue(ScriptedTextRecognizer::lines(std::move(run)));
    }
    std::string viewText() const {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget(DesktopOCRResultView::kTextViewName)));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* chars = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
        std::string out(chars);
        g_free(chars);
        return out;
    }
    std::string statusText() const {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget(DesktopOCRResultView::kStatusRowName)));
        std::string out;
        for (GList* l = children; l; l = l->next) {
            if (GTK_IS_LABEL(l->data)) out = gtk_label_get_text(GTK_LABEL(l->data));
        }
        g_list_free(children);
        return out;
    }
    std::vector<std::string> menuTitles() const {
        GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(widget(DesktopOCRResultView::kLanguageMenuName)));
        std::vector<std::string> out;
        GtkTreeIter it;
        for (bool more = gtk_tree_model_get_iter_first(model, &it); more; more = gtk_tree_model_iter_next(model, &it)) {
            gchar* title = nullptr;
            gtk_tree_model_get(model, &it, 0, &title, -1);
            out.emplace_back(title ? title : "");
            g_free(title);
        }
        return out;
    }
    std::string label(const char* name) const { return gtk_button_get_label(GTK_BUTTON(widget(name))); }
    // What the main menu's Undo and Redo items broadcast.
    void broadcast(const std::string& event) {
        notifications->post("QiroBroadcastNative", Json{{"event", event}, {"args", Json::object()}});
    }

    static GtkWidget* find(GtkWidget* root, const char* name) {
        if (std::strcmp(gtk_widget_get_name(root), name) == 0) return root;
        GtkWidget* found = nullptr;
        if (GTK_IS_WINDOW(root)) {
            if (GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(root))) found = find(bar, name);
        }
        if (!found && GTK_IS_CONTAINER(root)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(root));
            for (GList* l = children; l && !found; l = l->next) found = find(GTK_WIDGET(l->data), name);
            g_list_free(children);
        }
        return found;
    }

    DesktopLoop desktop;
    OtherClient other;
    std::shared_ptr<DesktopWindowFactory> windows =
        std::make_shared<DesktopWindowFactory>(std::make_shared<DesktopScreens>());
    std::shared_ptr<CountingViews> views = std::make_shared<CountingViews>();
    std::shared_ptr<LocalNotificationCenter> notifications = std::make_shared<LocalNotificationCenter>();
    std::shared_ptr<DesktopClipboard> clipboard =
        std::make_shared<DesktopClipboard>(std::make_shared<LinuxImageCodec>());
    std::shared_ptr<ScriptedTextRecognizer> recognizer = std::make_shared<ScriptedTextRecognizer>();
    std::shared_ptr<OCRService> service = std::make_shared<OCRService>(
        recognizer, std::make_shared<LinuxImageCodec>(), std::make_shared<FixedLocaleNames>(),
        [] { return std::string("en"); }, OCRService::steadyClock());
    std::shared_ptr<OCRWindowController> controller;
    std::shared_ptr<DesktopWindow> window;
};

// The clipboard's text as another program reads it.
std::optional<std::string> clipboardTextOfAnotherClient(DesktopLoop& desktop) {
    const gchar* args[] = {"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING", nullptr};
    GSubprocess* process = g_subprocess_newv(args, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
    if (!process) return std::nullopt;
    struct Result {
        bool done = false;
        std::optional<std::string> text;
    } result;
    g_subprocess_communicate_utf8_async(
        process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            gchar* out = nullptr;
            if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &out, nullptr, nullptr) &&
                g_subprocess_get_successful(G_SUBPROCESS(source)) && out) {
                r->text = out;
            }
            g_free(out);
            r->done = true;
        },
        &result);
    desktop.runUntil([&] { return result.done; }, seconds(20), "xclip");
    g_object_unref(process);
    return result.text;
}

}  // namespace

// The recognized text replaces the history: typing is one undoable change, and the main menu's Undo and Redo
// (broadcast while the window is key and the text has the focus) restore both texts exactly.
TEST(DesktopOCRResultView, TypedTextUndoesAndRedoesExactly) {
    OCRDesktop ocr;
    ocr.showAndRecognize({"Hello", "world"}, "Hello\nworld");
    GtkWidget* text = ocr.widget(DesktopOCRResultView::kTextViewName);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(ocr.window->isVisible());
    EXPECT_STREQ(gtk_window_get_title(ocr.window->gtkWindow()), "Screen OCR");
    EXPECT_TRUE(gtk_text_view_get_editable(GTK_TEXT_VIEW(text)));
    EXPECT_TRUE(gtk_widget_get_sensitive(ocr.widget(DesktopOCRResultView::kCopyButtonName)));
    EXPECT_FALSE(gtk_widget_get_visible(ocr.widget(DesktopOCRResultView::kStatusRowName)));

    gtk_widget_grab_focus(text);
    ASSERT_TRUE(ocr.desktop.runUntil([&] { return ocr.window->isKeyWindow() && gtk_widget_has_focus(text); },
                                     seconds(20), "the focused window"));
    gtk_button_clicked(GTK_BUTTON(ocr.widget(DesktopOCRResultView::kCopyButtonName)));
    ASSERT_EQ(ocr.label(DesktopOCRResultView::kCopyButtonName), "Copied!");
    ocr.other.typeText("ab");
    ASSERT_TRUE(ocr.desktop.runUntil([&] { return ocr.viewText() == "abHello\nworld"; }, seconds(20), "typing"));
    // The user's edit reached the controller.
    EXPECT_EQ(ocr.label(DesktopOCRResultView::kCopyButtonName), "Copy all");

    auto& view = *ocr.views->last;
    EXPECT_TRUE(view.textHasFocus());
    EXPECT_TRUE(view.canUndo());
    EXPECT_FALSE(view.canRedo());

    ocr.broadcast("undo");
    ASSERT_TRUE(ocr.desktop.runUntil([&] { return ocr.viewText() == "Hello\nworld"; }, seconds(20), "the undo"));
    // Nothing older to undo: the recognized text is where the history starts.
    EXPECT_FALSE(view.canUndo());
    EXPECT_TRUE(view.canRedo());

    ocr.broadcast("redo");
    ASSERT_TRUE(ocr.desktop.runUntil([&] { return ocr.viewText() == "abHello\nworld"; }, seconds(20), "the redo"));
    EXPECT_TRUE(view.canUndo());
    EXPECT_FALSE(view.canRedo());
}

// Copy all puts the text on the X clipboard; the language pop-up recognizes again; closing hides and resets the
// window, and the next show brings back the same window and controls.
TEST(DesktopOCRResultView, CopyLanguageAndCloseReuseTheWindow) {
    OCRDesktop ocr;
    ocr.showAndRecognize({"Grüße", "zweite Zeile"}, "Grüße\nzweite Zeile");
    GtkWindow* gtkWindow = ocr.window->gtkWindow();

    gtk_button_clicked(GTK_BUTTON(ocr.widget(DesktopOCRResultView::kCopyButtonName)));
    EXPECT_EQ(ocr.label(DesktopOCRResultView::kCopyButtonName), "Copied!");
    EXPECT_EQ(clipboardTextOfAnotherClient(ocr.desktop), "Grüße\nzweite Zeile");

    // Automatic detection (the default), then the languages; choosing German recognizes again in German.
    GtkWidget* menu = ocr.widget(DesktopOCRResultView::kLanguageMenuName);
    ASSERT_TRUE(gtk_widget_get_sensitive(menu));
    EXPECT_EQ(ocr.menuTitles(), (std::vector<std::string>{"Auto-detect", "en-US", "de-DE"}));
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(menu)), 0);
    ocr.enqueue({"Zeile"});
    gtk_combo_box_set_active(GTK_COMBO_BOX(menu), 2);
    ASSERT_TRUE(ocr.desktop.runUntil([&] { return !ocr.controller->isRecognizing() && ocr.viewText() == "Zeile"; },
                                     seconds(20), "the second recognition"));
    EXPECT_EQ(ocr.controller->selectedLanguage(), "de-DE");
    ASSERT_EQ(ocr.recognizer->requests().size(), 2u);
    EXPECT_FALSE(ocr.recognizer->requests()[1].automaticallyDetectsLanguage);
    EXPECT_EQ(ocr.recognizer->requests()[1].languages.at(0), "de-DE");
    EXPECT_EQ(ocr.label(DesktopOCRResultView::kCopyButtonName), "Copy all");

    // The close button's path (what the title bar's button and the window manager send).
    gtk_window_close(gtkWindow);
    ASSERT_TRUE(ocr.desktop.runUntil([&] { return !ocr.window->isVisible() && !ocr.window->isKeyWindow(); },
                                     seconds(20), "the hidden window"));
    EXPECT_FALSE(ocr.window->isClosed());
    EXPECT_FALSE(ocr.controller->hasImage());
    EXPECT_EQ(ocr.viewText(), "");

    ocr.showAndRecognize({"again"}, "again");
    EXPECT_TRUE(ocr.window->isVisible());
    EXPECT_EQ(ocr.window->gtkWindow(), gtkWindow);
    EXPECT_EQ(ocr.windows->listWindows().size(), 1u);
    EXPECT_EQ(ocr.views->made, 1);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(ocr.widget(DesktopOCRResultView::kLanguageMenuName))), 2)
        << "the chosen language outlives the closing";

    // Escape typed in the text of a pinned window changes nothing: the key typed after it lands in the text.
    GtkWidget* text = ocr.widget(DesktopOCRResultView::kTextViewName);
    gtk_widget_grab_focus(text);
    ASSERT_TRUE(ocr.desktop.runUntil([&] { return ocr.window->isKeyWindow() && gtk_widget_has_focus(text); },
                                     seconds(20), "the focused window"));
    gtk_button_clicked(GTK_BUTTON(ocr.widget(DesktopOCRResultView::kPinButtonName)));
    ASSERT_TRUE(ocr.controller->isPinned());
    ocr.other.tap(XK_Escape);
    ocr.other.typeText("z");
    ASSERT_TRUE(ocr.desktop.runUntil([&] { return ocr.viewText().find('z') != std::string::npos; }, seconds(20),
                                     "the key after Escape"));
    EXPECT_TRUE(ocr.window->isVisible());
    EXPECT_TRUE(ocr.controller->hasImage());

    // Unpinned, Escape closes the window as its close button does.
    gtk_button_clicked(GTK_BUTTON(ocr.widget(DesktopOCRResultView::kPinButtonName)));
    ASSERT_FALSE(ocr.controller->isPinned());
    ocr.other.tap(XK_Escape);
    ASSERT_TRUE(ocr.desktop.runUntil([&] { return !ocr.window->isVisible(); }, seconds(20), "Escape's close"));
    EXPECT_FALSE(ocr.window->isClosed());
    EXPECT_FALSE(ocr.controller->hasImage());
}

namespace {

// The window's visible rectangle on the X server (root pixels, y down), its client-side shadows excluded: the
// rectangle GTK places with gtk_window_move and the window's own size.
Rect visibleOnServer(DesktopWindow& window) {
    GtkWindow* gtkWindow = window.gtkWindow();
    XSync(gdk_x11_display_get_xdisplay(gdk_display_get_default()), False);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(gtkWindow, &x, &y);
    gtk_window_get_size(gtkWindow, &width, &height);
    return Rect(x, y, width, height);
}

}  // namespace

// The window draws its own title bar (client-side decorations: header bar, resize borders, and shadows under a
// compositor), which lie outside its frame: every showing has the same frame and the same place and size on the
// server, and the frame is its content (the 540 x 480 points it was made with, centred on the 1280x800 screen).
TEST(DesktopOCRResultView, ShowsAtTheSameFrameEveryTime) {
    OCRDesktop ocr;
    // Pinned, so that a focus change left over from the last showing cannot close the next one.
    gtk_button_clicked(GTK_BUTTON(ocr.widget(DesktopOCRResultView::kPinButtonName)));
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(ocr.window->gtkWindow()));
    std::optional<Rect> firstFrame, firstOnServer;
    for (int showing = 0; showing < 5; ++showing) {
        ocr.showAndRecognize({"line"}, "line");
        ASSERT_TRUE(ocr.desktop.runUntil(
            [&] {
                GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(ocr.window->gtkWindow()));
                return gdk && gdk_window_is_viewable(gdk);
            },
            seconds(20), "the shown window"));
        // Whatever configure notices the showing brings in.
        const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        ocr.desktop.runUntil([&] { return std::chrono::steady_clock::now() >= settled; });
        ASSERT_TRUE(gtk_style_context_has_class(style, "csd") || gtk_style_context_has_class(style, "solid-csd"));
        const Rect frame = ocr.window->frame();
        const Rect onServer = visibleOnServer(*ocr.window);
        if (!firstFrame) {
            firstFrame = frame;
            firstOnServer = onServer;
            EXPECT_EQ(frame, Rect(370, 160, 540, 480));
        }
        EXPECT_EQ(frame, *firstFrame) << "showing " << showing;
        EXPECT_EQ(onServer, *firstOnServer) << "showing " << showing;
        gtk_window_close(ocr.window->gtkWindow());
        ASSERT_TRUE(ocr.desktop.runUntil([&] { return !ocr.window->isVisible(); }, seconds(20), "the hidden window"));
    }
}
