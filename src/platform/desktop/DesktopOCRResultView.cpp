/*
 * Builds the OCR result window's GTK controls and passes changes both ways between them and a
 * delegate. The constructor creates the widgets once with empty texts, and the setters fill them
 * in later. User actions arrive in static signal callbacks, which lock the weakly held delegate
 * and call it. Setters that would trigger those same callbacks raise a shared counter first, so
 * the view's own changes are not reported as the user's. The text and its undo history live in the
 * source buffer, not in the view object. The callbacks carry a raw pointer to the view, so the
 * destructor disconnects them.
 */
#include "platform/desktop/DesktopOCRResultView.h"

#include "platform/desktop/DesktopWindow.h"

#include <gtk/gtk.h>
#include <gtksourceview/gtksource.h>

#include <algorithm>
#include <stdexcept>

namespace qiro {

namespace {

// Sizes in CSS pixels; colours other than the error red come from the theme.
constexpr const char* kStyleSheet = R"css(
.qiro-ocr-caption { font-size: 13px; font-weight: 500; }
.qiro-ocr-help { font-size: 11px; }
.qiro-ocr-small, .qiro-ocr-small label { font-size: 12px; }
.qiro-ocr-error { color: #e01b24; }
#qiro-ocr-text-frame { border-radius: 6px; }
#qiro-ocr-text { font-size: 13px; }
#qiro-ocr-retry, #qiro-ocr-copy { border-radius: 6px; }
#qiro-ocr-pin {
  min-width: 32px; min-height: 24px; padding: 0; border-radius: 6px;
  border: 1px solid transparent; background-image: none; background-color: transparent; box-shadow: none;
}
#qiro-ocr-pin:hover { background-color: alpha(currentColor, 0.08); }
#qiro-ocr-pin:checked { border-color: alpha(currentColor, 0.35); background-color: alpha(currentColor, 0.14); }
)css";

// One style sheet for the process, over the theme's and under the user's own.
void installStyleSheet() {
    // Set before the load, so a sheet that fails to parse is reported once and not tried again for
    // the next window.
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    GError* error = nullptr;
    if (!gtk_css_provider_load_from_data(provider, kStyleSheet, -1, &error)) {
        g_warning("OCR window style sheet: %s", error ? error->message : "not loaded");
        if (error) g_error_free(error);
    }
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

void addClass(GtkWidget* widget, const char* name) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

void setAccessibleName(GtkWidget* widget, const std::string& name) {
    if (AtkObject* accessible = gtk_widget_get_accessible(widget)) atk_object_set_name(accessible, name.c_str());
}

GtkWidget* label(const char* styleClass, bool wrapping) {
    GtkWidget* widget = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(widget), 0);
    if (wrapping) {
        gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
        // Wrapped labels ask for their natural width otherwise, which would widen the window.
        gtk_label_set_max_width_chars(GTK_LABEL(widget), 1);
    }
    if (styleClass) addClass(widget, styleClass);
    return widget;
}

// Adds a child of the content column with the space that follows it.
void addRow(GtkWidget* column, GtkWidget* child, int spacingAfter) {
    gtk_widget_set_margin_bottom(child, spacingAfter);
    gtk_widget_set_halign(child, GTK_ALIGN_FILL);
    gtk_box_pack_start(GTK_BOX(column), child, FALSE, TRUE, 0);
}

// A pushpin, upright: an outline for "pin", filled for "pin.fill", in the button's text colour.
void drawPin(cairo_t* cr, double width, double height, bool filled, const GdkRGBA& colour) {
    // The pin is laid out on a 16 x 16 grid that is scaled to the smaller side and centred. For 32
    // x 24, s is 24 / 16 = 1.5, the drawing is 24 wide, and the offsets are (32 - 24) / 2 = 4
    // across and 0 down.
    const double s = std::min(width, height) / 16.0;
    cairo_save(cr);
    cairo_translate(cr, (width - 16 * s) / 2, (height - 16 * s) / 2);
    cairo_scale(cr, s, s);
    gdk_cairo_set_source_rgba(cr, &colour);
    cairo_set_line_width(cr, 1.3);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Head: a body narrowing to the collar, over a wider base.
    cairo_move_to(cr, 5.5, 1.5);
    cairo_line_to(cr, 10.5, 1.5);
    cairo_line_to(cr, 10.0, 7.0);
    cairo_line_to(cr, 12.5, 9.5);
    cairo_line_to(cr, 3.5, 9.5);
    cairo_line_to(cr, 6.0, 7.0);
    cairo_close_path(cr);
    if (filled) cairo_fill_preserve(cr);
    cairo_stroke(cr);
    // Needle.
    cairo_move_to(cr, 8, 9.5);
    cairo_line_to(cr, 8, 14.8);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace

// The GTK callbacks, nested in the view so they can reach its private members. Each gets the view
// as its user data, which is also what the destructor matches to disconnect them.
struct DesktopOCRResultView::Signals {
    static DesktopOCRResultView* self(gpointer data) { return static_cast<DesktopOCRResultView*>(data); }

    static void languageChanged(GtkComboBox* combo, gpointer data) {
        auto* view = self(data);
        if (view->updating_) return;
        // Stays empty when no row is active (index -1) or the index has no value, and the delegate
        // is still told. With two values, index 1 passes the second one.
        std::optional<std::string> value;
        const int index = gtk_combo_box_get_active(combo);
        if (index >= 0 && static_cast<size_t>(index) < view->languageValues_.size()) {
            value = view->languageValues_[static_cast<size_t>(index)];
        }
        if (auto d = view->delegate()) d->languageChosen(value);
    }
    static void retryClicked(GtkButton*, gpointer data) {
        // No updating_ check is needed here or for copying: the view never clicks these two
        // buttons itself, and setting a label emits no click.
        if (auto d = self(data)->delegate()) d->retryPressed();
    }
    static void copyClicked(GtkButton*, gpointer data) {
        if (auto d = self(data)->delegate()) d->copyPressed();
    }
    static void autoCopyToggled(GtkToggleButton* button, gpointer data) {
        auto* view = self(data);
        if (view->updating_) return;
        if (auto d = view->delegate()) d->autoCopyToggled(gtk_toggle_button_get_active(button));
    }
    // The toggle button has already flipped itself when this runs, but the icon follows pinned_,
    // which only setPinButton writes. A call to setPinButton brings both to the same state.
    static void pinClicked(GtkButton*, gpointer data) {
        auto* view = self(data);
        if (view->updating_) return;
        if (auto d = view->delegate()) d->pinPressed();
    }
    static void bufferChanged(GtkTextBuffer*, gpointer data) {
        auto* view = self(data);
        if (view->updating_) return;
        if (auto d = view->delegate()) d->textDidChange();
    }
    static gboolean drawPinIcon(GtkWidget* widget, cairo_t* cr, gpointer data) {
        GdkRGBA colour;
        GtkStyleContext* style = gtk_widget_get_style_context(widget);
        gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
        drawPin(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                self(data)->pinned_, colour);
        return FALSE;
    }
    // Escape that no control took (an open pop-up takes its own) goes to the delegate, which closes an unpinned
    // window.
    static gboolean keyPressed(GtkWidget*, GdkEventKey* event, gpointer data) {
        if (event->keyval != GDK_KEY_Escape) return FALSE;
        // Lock keys are not in the default mask, so Escape with Caps Lock on still counts, while
        // Shift+Escape or Ctrl+Escape is left alone.
        const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
        if (mods != 0) return FALSE;
        auto d = self(data)->delegate();
        // True stops the key here; without a delegate, or when it declines, the event goes on.
        return d && d->escapePressed();
    }
    // A press where no control takes it moves the window, as a title bar would.
    static gboolean backgroundPressed(GtkWidget*, GdkEventButton* event, gpointer data) {
        if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
        // The window manager carries the drag from here, which is why it needs screen coordinates
        // and the time of the press rather than widget positions.
        gtk_window_begin_move_drag(self(data)->gtkWindow_, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;
    }
};

// The window must not be null. window_ is declared before gtkWindow_ and so set first; the second
// initializer reads the member because the parameter has been moved from.
DesktopOCRResultView::DesktopOCRResultView(std::shared_ptr<DesktopWindow> window)
    : window_(std::move(window)), gtkWindow_(window_->gtkWindow()) {
    build();
}

// The window is shared and may outlive the view, so a handler left connected would run with a
// dangling pointer. window_ is released only after this body, and the text buffer is handled apart
// because it is not a widget and so not in connected_.
DesktopOCRResultView::~DesktopOCRResultView() {
    for (GtkWidget* widget : connected_) g_signal_handlers_disconnect_by_data(widget, this);
    g_signal_handlers_disconnect_by_data(gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView_)), this);
}

void DesktopOCRResultView::build() {
    installStyleSheet();
    auto connect = [this](GtkWidget* widget, const char* signal, GCallback callback) {
        g_signal_connect(widget, signal, callback, this);
        connected_.push_back(widget);
    };

    // Title bar: the window's title, the pin button in a 52 x 24 container on the right, and the close button.
    header_ = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header_), ":close");
    GtkWidget* pinBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // The 32 wide button sits at the start of the 52 wide box, which leaves 52 - 32 = 20 pixels
    // free after it, before the close button.
    gtk_widget_set_size_request(pinBox, 52, 24);
    gtk_widget_set_valign(pinBox, GTK_ALIGN_CENTER);
    pinButton_ = gtk_toggle_button_new();
    gtk_widget_set_name(pinButton_, kPinButtonName);
    gtk_widget_set_size_request(pinButton_, 32, 24);
    gtk_widget_set_halign(pinButton_, GTK_ALIGN_START);
    gtk_widget_set_valign(pinButton_, GTK_ALIGN_CENTER);
    gtk_widget_set_focus_on_click(pinButton_, FALSE);
    pinIcon_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(pinIcon_, 16, 16);
    gtk_container_add(GTK_CONTAINER(pinButton_), pinIcon_);
    gtk_box_pack_start(GTK_BOX(pinBox), pinButton_, FALSE, FALSE, 0);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header_), pinBox);
    gtk_window_set_titlebar(gtkWindow_, header_);
    connect(pinButton_, "clicked", G_CALLBACK(Signals::pinClicked));
    // After the window's own handling, so the focused control sees the key first.
    g_signal_connect_after(gtkWindow_, "key-press-event", G_CALLBACK(Signals::keyPressed), this);
    connected_.push_back(GTK_WIDGET(gtkWindow_));
    connect(pinIcon_, "draw", G_CALLBACK(Signals::drawPinIcon));

    // Content: one column inside a background that moves the window.
    GtkWidget* background = gtk_event_box_new();
    // The box has an input-only window: it draws nothing, and it lies below its children, so
    // controls get their presses first.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(background), FALSE);
    connect(background, "button-press-event", G_CALLBACK(Signals::backgroundPressed));
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(column, "qiro-ocr-content");
    gtk_widget_set_margin_top(column, 18);
    gtk_widget_set_margin_bottom(column, 18);
    gtk_widget_set_margin_start(column, 20);
    gtk_widget_set_margin_end(column, 20);
    gtk_container_add(GTK_CONTAINER(background), column);
    gtk_container_add(GTK_CONTAINER(gtkWindow_), background);

    GtkWidget* languageRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    languageLabel_ = label("qiro-ocr-caption", false);
    gtk_widget_set_valign(languageLabel_, GTK_ALIGN_CENTER);
    languageMenu_ = gtk_combo_box_text_new();
    gtk_widget_set_name(languageMenu_, kLanguageMenuName);
    gtk_widget_set_valign(languageMenu_, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(languageRow), languageLabel_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(languageRow), languageMenu_, TRUE, TRUE, 0);
    connect(languageMenu_, "changed", G_CALLBACK(Signals::languageChanged));

    languageHelp_ = label("qiro-ocr-help", true);
    addClass(languageHelp_, GTK_STYLE_CLASS_DIM_LABEL);
    resultLabel_ = label("qiro-ocr-caption", false);
    resultHelp_ = label("qiro-ocr-help", true);
    addClass(resultHelp_, GTK_STYLE_CLASS_DIM_LABEL);

    GtkSourceBuffer* buffer = gtk_source_buffer_new(nullptr);
    gtk_source_buffer_set_highlight_matching_brackets(buffer, FALSE);
    gtk_source_buffer_set_max_undo_levels(buffer, -1);
    textView_ = gtk_source_view_new_with_buffer(buffer);
    g_object_unref(buffer);  // the view holds it
    gtk_widget_set_name(textView_, kTextViewName);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(textView_), TRUE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(textView_), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(textView_), 8);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(textView_), 8);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(textView_), 8);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(textView_), 8);
    g_signal_connect(buffer, "changed", G_CALLBACK(Signals::bufferChanged), this);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_name(scroller, "qiro-ocr-text-frame");
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    // No horizontal bar is needed because the text wraps at the view's width, inside a word if it
    // must; height beyond the frame scrolls.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), 120);
    gtk_container_add(GTK_CONTAINER(scroller), textView_);

    autoCopyButton_ = gtk_check_button_new_with_label("");
    gtk_widget_set_name(autoCopyButton_, kAutoCopyName);
    addClass(autoCopyButton_, "qiro-ocr-small");
    connect(autoCopyButton_, "toggled", G_CALLBACK(Signals::autoCopyToggled));

    statusRow_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_name(statusRow_, kStatusRowName);
    gtk_widget_set_size_request(statusRow_, -1, 18);
    spinner_ = gtk_spinner_new();
    gtk_widget_set_size_request(spinner_, 16, 16);
    gtk_widget_set_valign(spinner_, GTK_ALIGN_CENTER);
    statusLabel_ = label("qiro-ocr-small", true);
    addClass(statusLabel_, GTK_STYLE_CLASS_DIM_LABEL);
    gtk_widget_set_valign(statusLabel_, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(statusRow_), spinner_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(statusRow_), statusLabel_, TRUE, TRUE, 0);
    // The row and the spinner show only when set to: the window's show-all leaves them as they are.
    gtk_widget_set_no_show_all(statusRow_, TRUE);
    gtk_widget_set_no_show_all(spinner_, TRUE);
    // Show-all skips a no-show-all widget together with its children, so without this call the
    // label would stay hidden when the row appears.
    gtk_widget_show(statusLabel_);

    GtkWidget* buttonRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    retryButton_ = gtk_button_new_with_label("");
    gtk_widget_set_name(retryButton_, kRetryButtonName);
    copyButton_ = gtk_button_new_with_label("");
    gtk_widget_set_name(copyButton_, kCopyButtonName);
    gtk_box_pack_start(GTK_BOX(buttonRow), retryButton_, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(buttonRow), copyButton_, FALSE, FALSE, 0);
    connect(retryButton_, "clicked", G_CALLBACK(Signals::retryClicked));
    connect(copyButton_, "clicked", G_CALLBACK(Signals::copyClicked));

    addRow(column, languageRow, 5);
    addRow(column, languageHelp_, 16);
    addRow(column, resultLabel_, 5);
    addRow(column, resultHelp_, 10);
    addRow(column, scroller, 10);
    // addRow packs children without expanding them; repacking the scroller as expanding gives the
    // text area the extra height when the window grows.
    gtk_box_set_child_packing(GTK_BOX(column), scroller, TRUE, TRUE, 0, GTK_PACK_START);
    addRow(column, autoCopyButton_, 10);
    addRow(column, statusRow_, 10);
    addRow(column, buttonRow, 0);
}

// Fills in the texts the controls were built without. The captions also become accessible names,
// since the labels are not tied to the menu and the text view in any other way.
void DesktopOCRResultView::setTexts(const OCRResultTexts& texts) {
    gtk_window_set_title(gtkWindow_, texts.windowTitle.c_str());
    gtk_header_bar_set_title(GTK_HEADER_BAR(header_), texts.windowTitle.c_str());
    gtk_label_set_text(GTK_LABEL(languageLabel_), texts.languageCaption.c_str());
    setAccessibleName(languageMenu_, texts.languageCaption);
    gtk_label_set_text(GTK_LABEL(languageHelp_), texts.languageHelp.c_str());
    gtk_label_set_text(GTK_LABEL(resultLabel_), texts.resultCaption.c_str());
    setAccessibleName(textView_, texts.resultCaption);
    gtk_label_set_text(GTK_LABEL(resultHelp_), texts.resultHelp.c_str());
    gtk_button_set_label(GTK_BUTTON(retryButton_), texts.retryTitle.c_str());
    gtk_button_set_label(GTK_BUTTON(copyButton_), texts.copyTitle.c_str());
    gtk_button_set_label(GTK_BUTTON(autoCopyButton_), texts.autoCopyTitle.c_str());
}

void DesktopOCRResultView::setCopyTitle(const std::string& title) {
    gtk_button_set_label(GTK_BUTTON(copyButton_), title.c_str());
}

void DesktopOCRResultView::setPinButton(bool pinned, const std::string& text) {
    pinned_ = pinned;
    // Changing the active state emits clicked as well as toggled, which would otherwise reach
    // pinPressed as if the user had clicked.
    ++updating_;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(pinButton_), pinned);
    --updating_;
    gtk_widget_set_tooltip_text(pinButton_, text.c_str());
    setAccessibleName(pinButton_, text);
    // After a user's click the button may already have the right state, so setting it changes
    // nothing and the icon is redrawn explicitly.
    gtk_widget_queue_draw(pinIcon_);
}

// Affects the window only, keeping it above others and on every workspace; the button is
// setPinButton's part. Both are requests that a window manager may ignore.
void DesktopOCRResultView::setPinnedPresentation(bool pinned) {
    gtk_window_set_keep_above(gtkWindow_, pinned);
    if (pinned) {
        gtk_window_stick(gtkWindow_);
    } else {
        gtk_window_unstick(gtkWindow_);
    }
}

// Rows and languageValues_ are rebuilt together and must keep the same order, because
// languageChanged uses the row's index to find the value.
void DesktopOCRResultView::setLanguageItems(const std::vector<OCRLanguageItem>& items, std::optional<size_t> selected) {
    // A counter and not a flag, so guarded changes can nest. Emptying the menu and selecting a row
    // can both emit changed.
    ++updating_;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(languageMenu_));
    languageValues_.clear();
    for (const auto& item : items) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(languageMenu_), item.title.c_str());
        languageValues_.push_back(item.value);
    }
    // With three items, selected = 2 picks the last; 3 or no selection becomes -1, which leaves no
    // row active.
    const bool valid = selected && *selected < items.size();
    gtk_combo_box_set_active(GTK_COMBO_BOX(languageMenu_), valid ? static_cast<gint>(*selected) : -1);
    --updating_;
}

// The text view stays sensitive when editing is off, so its text can still be selected and copied;
// only typing and the cursor go away.
void DesktopOCRResultView::setControlStates(const OCRControlStates& states) {
    gtk_widget_set_sensitive(languageMenu_, states.languageMenuEnabled);
    gtk_widget_set_sensitive(retryButton_, states.retryEnabled);
    gtk_widget_set_sensitive(copyButton_, states.copyEnabled);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(textView_), states.textEditable);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(textView_), states.textEditable);
    // The spinner lives in the status row, so it is seen only while setStatus has given the row a
    // text.
    if (states.spinning) {
        gtk_spinner_start(GTK_SPINNER(spinner_));
        gtk_widget_show(spinner_);
    } else {
        gtk_spinner_stop(GTK_SPINNER(spinner_));
        gtk_widget_hide(spinner_);
    }
}

// The dim and the error style exclude each other, so each branch removes one and adds the other. A
// repeated call leaves the style as it is, because adding a present class or removing an absent
// one has no effect.
void DesktopOCRResultView::setStatus(const std::string& text, bool isError) {
    gtk_label_set_text(GTK_LABEL(statusLabel_), text.c_str());
    GtkStyleContext* style = gtk_widget_get_style_context(statusLabel_);
    if (isError) {
        gtk_style_context_remove_class(style, GTK_STYLE_CLASS_DIM_LABEL);
        gtk_style_context_add_class(style, "qiro-ocr-error");
    } else {
        gtk_style_context_remove_class(style, "qiro-ocr-error");
        gtk_style_context_add_class(style, GTK_STYLE_CLASS_DIM_LABEL);
    }
    gtk_widget_set_visible(statusRow_, !text.empty());
}

void DesktopOCRResultView::setAutoCopyChecked(bool on) {
    ++updating_;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(autoCopyButton_), on);
    --updating_;
}

// Returns a copy of the whole buffer as UTF-8. TRUE includes text hidden by tags; the string GTK
// allocates is copied and then freed.
std::string DesktopOCRResultView::text() const {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView_));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* chars = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string out(chars);
    g_free(chars);
    return out;
}

// Replaces the whole text without telling the delegate, then shows its start. The string must be
// valid UTF-8.
void DesktopOCRResultView::setText(const std::string& text) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView_));
    ++updating_;
    // A change made as not undoable also empties the undo and redo history.
    gtk_source_buffer_begin_not_undoable_action(GTK_SOURCE_BUFFER(buffer));
    gtk_text_buffer_set_text(buffer, text.data(), static_cast<gint>(text.size()));
    gtk_source_buffer_end_not_undoable_action(GTK_SOURCE_BUFFER(buffer));
    --updating_;
    GtkTextIter start;
    gtk_text_buffer_get_start_iter(buffer, &start);
    gtk_text_buffer_place_cursor(buffer, &start);
    // Scrolling to a mark rather than an iterator works even before the new lines have been
    // measured.
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(textView_), gtk_text_buffer_get_insert(buffer), 0, FALSE, 0, 0);
}

// True while the text is its window's focus widget, even if another window is active.
bool DesktopOCRResultView::textHasFocus() const { return gtk_widget_is_focus(textView_); }

bool DesktopOCRResultView::canUndo() const {
    return gtk_source_buffer_can_undo(GTK_SOURCE_BUFFER(gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView_))));
}

bool DesktopOCRResultView::canRedo() const {
    return gtk_source_buffer_can_redo(GTK_SOURCE_BUFFER(gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView_))));
}

// Does nothing when there is no step to undo. updating_ is not raised, so the delegate hears of
// the change as it does of typing; redo works the same way.
void DesktopOCRResultView::undo() {
    if (canUndo()) gtk_source_buffer_undo(GTK_SOURCE_BUFFER(gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView_))));
}

void DesktopOCRResultView::redo() {
    if (canRedo()) gtk_source_buffer_redo(GTK_SOURCE_BUFFER(gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView_))));
}

// A null window and one of another kind both give a null cast and are refused. On success the view
// shares ownership of the window and its controls are already built.
std::shared_ptr<OCRResultView> DesktopOCRResultViewFactory::makeView(const std::shared_ptr<Window>& window) {
    auto desktop = std::dynamic_pointer_cast<DesktopWindow>(window);
    if (!desktop) throw std::invalid_argument("the OCR result view needs a desktop window");
    return std::make_shared<DesktopOCRResultView>(std::move(desktop));
}

}  // namespace qiro
