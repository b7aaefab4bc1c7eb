#include "platform/desktop/DesktopDialogs.h"

#include "platform/desktop/DesktopWindow.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace qiro {

namespace {

// The window the dialog belongs to: the active toplevel, if any.
GtkWindow* activeWindow() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* active = nullptr;
    for (GList* l = toplevels; l; l = l->next) {
        if (gtk_window_is_active(GTK_WINDOW(l->data))) active = GTK_WINDOW(l->data);
    }
    g_list_free(toplevels);
    return active;
}

// The alert's parent: the window it belongs to while that window is shown, else the active toplevel, if any.
GtkWindow* alertParent(const std::weak_ptr<Window>& parent) {
    if (auto desktop = std::dynamic_pointer_cast<DesktopWindow>(parent.lock())) {
        if (GtkWindow* window = desktop->gtkWindow(); window && gtk_widget_get_visible(GTK_WIDGET(window))) {
            return window;
        }
    }
    return activeWindow();
}

GtkMessageType messageType(AlertStyle style) {
    switch (style) {
        case AlertStyle::informational: return GTK_MESSAGE_INFO;
        case AlertStyle::critical: return GTK_MESSAGE_ERROR;
        case AlertStyle::warning: break;
    }
    return GTK_MESSAGE_WARNING;
}

struct AlertAnswer {
    std::function<void(int)> completion;
    int buttons = 1;
};

struct ChooserAnswer {
    std::function<void(std::vector<std::filesystem::path>)> completion;
};

}  // namespace

void DesktopAlertPresenter::present(const AlertRequest& request, std::function<void(int)> completion) {
    GtkWidget* dialog =
        gtk_message_dialog_new(alertParent(request.parent), GTK_DIALOG_DESTROY_WITH_PARENT, messageType(request.style),
                               GTK_BUTTONS_NONE, "%s", request.messageText.c_str());
    // Window managers show the title in the title bar, the task bar and the window switcher: the application's
    // name, not an empty one.
    const char* application = g_get_application_name();
    gtk_window_set_title(GTK_WINDOW(dialog), application && *application ? application : "Qiro");
    if (!request.informativeText.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.informativeText.c_str());
    }
    std::vector<std::string> buttons = request.buttons;
    if (buttons.empty()) buttons.push_back("OK");
    for (int i = static_cast<int>(buttons.size()) - 1; i >= 0; --i) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), i);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    auto* answer = new AlertAnswer{std::move(completion), static_cast<int>(buttons.size())};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
            auto* a = static_cast<AlertAnswer*>(data);
            if (!a->completion) return;
            int index = response;
            if (response < 0) index = a->buttons > 1 ? a->buttons - 1 : 0;
            auto completion = std::move(a->completion);
            a->completion = nullptr;
            gtk_widget_destroy(GTK_WIDGET(dialog));
            completion(index);
        }),
        answer, +[](gpointer data, GClosure*) { delete static_cast<AlertAnswer*>(data); }, GConnectFlags(0));
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

void DesktopFolderChooser::choose(const OpenPanelOptions& options,
                                  std::function<void(std::vector<std::filesystem::path>)> completion) {
    const bool folders = options.canChooseDirectories && !options.canChooseFiles;
    // A panel without a title of its own would carry the program's file name: the message, else the
    // application's name.
    const std::string title = !options.title.empty() ? options.title : !options.message.empty() ? options.message : "Qiro";
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), activeWindow(),
                                    folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                    options.prompt.empty() ? nullptr : options.prompt.c_str(), nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, options.allowsMultipleSelection);
    gtk_file_chooser_set_create_folders(fc, options.canCreateDirectories);
    gtk_file_chooser_set_local_only(fc, TRUE);
    // Without a folder that exists GTK would open in "Recent", where a typed path does nothing: the home folder.
    const bool given = options.directory && g_file_test(options.directory->c_str(), G_FILE_TEST_IS_DIR);
    gtk_file_chooser_set_current_folder(fc, given ? options.directory->c_str() : g_get_home_dir());
    if (!folders && !options.allowedExtensions.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        // Named by its extensions ("PNG, JPG, ..."), which read the same in every language.
        std::string name;
        for (const auto& ext : options.allowedExtensions) {
            // Patterns are case-sensitive: the lower- and upper-case spellings of each extension.
            std::string upper = ext;
            for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
            gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
            name += (name.empty() ? "" : ", ") + upper;
        }
        gtk_file_filter_set_name(filter, name.c_str());
        gtk_file_chooser_add_filter(fc, filter);  // takes the filter
    }
    auto* answer = new ChooserAnswer{std::move(completion)};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                         std::unique_ptr<ChooserAnswer> a(static_cast<ChooserAnswer*>(data));
                         std::vector<std::filesystem::path> chosen;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                             for (GSList* f = files; f; f = f->next) {
                                 chosen.emplace_back(static_cast<char*>(f->data));
                                 g_free(f->data);
                             }
                             g_slist_free(files);
                         }
                         g_object_unref(dialog);
                         a->completion(std::move(chosen));
                     }),
                     answer);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace qiro
