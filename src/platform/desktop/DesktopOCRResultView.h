#pragma once
// The OCR result window's controls drawn with GTK 3 inside a desktop window: our own title bar (title, pin
// button, close button), the language row, the help lines, the text area, the automatic-copy box, the status row
// with its spinner and the button row. The text view is a GtkSourceView whose buffer keeps the undo history.
// Fills, borders, radii and type sizes come from one style sheet. Pressing the window where it has neither a
// control nor the title bar moves it (gtk_window_begin_move_drag). Main thread only.
//
// The widgets carry names (the constants below) that the style sheet selects and tests look them up by.
#include "platform/OCRResultView.h"

#include <memory>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace qiro {

class DesktopWindow;

class DesktopOCRResultView final : public OCRResultView {
public:
    static constexpr const char* kTextViewName = "qiro-ocr-text";
    static constexpr const char* kCopyButtonName = "qiro-ocr-copy";
    static constexpr const char* kRetryButtonName = "qiro-ocr-retry";
    static constexpr const char* kPinButtonName = "qiro-ocr-pin";
    static constexpr const char* kLanguageMenuName = "qiro-ocr-language";
    static constexpr const char* kAutoCopyName = "qiro-ocr-auto-copy";
    static constexpr const char* kStatusRowName = "qiro-ocr-status";

    // Builds the controls into the window, which must not be on screen yet (its title bar is replaced).
    explicit DesktopOCRResultView(std::shared_ptr<DesktopWindow> window);
    ~DesktopOCRResultView() override;
    DesktopOCRResultView(const DesktopOCRResultView&) = delete;
    DesktopOCRResultView& operator=(const DesktopOCRResultView&) = delete;

    void setDelegate(std::weak_ptr<OCRResultViewDelegate> delegate) override { delegate_ = std::move(delegate); }
    void setTexts(const OCRResultTexts& texts) override;
    void setCopyTitle(const std::string& title) override;
    void setPinButton(bool pinned, const std::string& text) override;
    void setPinnedPresentation(bool pinned) override;
    void setLanguageItems(const std::vector<OCRLanguageItem>& items, std::optional<size_t> selected) override;
    void setControlStates(const OCRControlStates& states) override;
    void setStatus(const std::string& text, bool isError) override;
    void setAutoCopyChecked(bool on) override;
    std::string text() const override;
    void setText(const std::string& text) override;
    bool textHasFocus() const override;
    bool canUndo() const override;
    bool canRedo() const override;
    void undo() override;
    void redo() override;

private:
    struct Signals;
    void build();
    std::shared_ptr<OCRResultViewDelegate> delegate() const { return delegate_.lock(); }

    std::shared_ptr<DesktopWindow> window_;  // keeps the widgets alive as long as the view
    GtkWindow* gtkWindow_;
    std::weak_ptr<OCRResultViewDelegate> delegate_;

    GtkWidget* header_ = nullptr;
    GtkWidget* languageLabel_ = nullptr;
    GtkWidget* languageMenu_ = nullptr;
    GtkWidget* languageHelp_ = nullptr;
    GtkWidget* resultLabel_ = nullptr;
    GtkWidget* resultHelp_ = nullptr;
    GtkWidget* textView_ = nullptr;
    GtkWidget* autoCopyButton_ = nullptr;
    GtkWidget* statusRow_ = nullptr;
    GtkWidget* spinner_ = nullptr;
    GtkWidget* statusLabel_ = nullptr;
    GtkWidget* retryButton_ = nullptr;
    GtkWidget* copyButton_ = nullptr;
    GtkWidget* pinButton_ = nullptr;
    GtkWidget* pinIcon_ = nullptr;
    // Every widget a signal of ours is connected to, for disconnecting in the destructor.
    std::vector<GtkWidget*> connected_;

    std::vector<std::string> languageValues_;
    bool pinned_ = false;
    // Set while the view itself changes a control, so only the user's changes reach the delegate.
    int updating_ = 0;
};

// Views for windows of the desktop window factory; any other window is refused (std::invalid_argument).
class DesktopOCRResultViewFactory final : public OCRResultViewFactory {
public:
    std::shared_ptr<OCRResultView> makeView(const std::shared_ptr<Window>& window) override;
};

}  // namespace qiro
