#pragma once
// The controls of the OCR result window as its controller drives them: captions and help lines, the language
// pop-up, the editable text with its undo history and focus, the automatic-copy box, status row with spinner,
// "recognize again", "copy all" and the title-bar pin button. Main thread only. The view reports the user's
// actions to its delegate.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

class Window;

class OCRResultViewDelegate {
public:
    virtual ~OCRResultViewDelegate() = default;
    // The user chose a pop-up item: its value (nothing for an item without one).
    virtual void languageChosen(const std::optional<std::string>& value) = 0;
    virtual void retryPressed() = 0;
    virtual void copyPressed() = 0;
    // The user ticked or cleared the box; the view already shows the new state.
    virtual void autoCopyToggled(bool on) = 0;
    virtual void pinPressed() = 0;
    // The text changed by the user (typing, paste, undo, redo), not by setText.
    virtual void textDidChange() = 0;
    // Escape typed where no control took it; true when the window acted on it.
    virtual bool escapePressed() = 0;
};

struct OCRResultTexts {
    std::string windowTitle;
    std::string languageCaption;  // also the pop-up's accessibility label
    std::string languageHelp;
    std::string resultCaption;  // also the text view's accessibility label
    std::string resultHelp;
    std::string retryTitle;
    std::string copyTitle;
    std::string autoCopyTitle;
};

struct OCRLanguageItem {
    std::string title;
    std::string value;
};

struct OCRControlStates {
    bool languageMenuEnabled = false;
    bool retryEnabled = false;
    bool copyEnabled = false;
    bool textEditable = false;
    bool spinning = false;
};

class OCRResultView {
public:
    virtual ~OCRResultView() = default;
    virtual void setDelegate(std::weak_ptr<OCRResultViewDelegate> delegate) = 0;

    virtual void setTexts(const OCRResultTexts& texts) = 0;
    virtual void setCopyTitle(const std::string& title) = 0;
    // "pin.fill" look, on state and a border while pinned; `text` is the tool tip and accessibility label.
    virtual void setPinButton(bool pinned, const std::string& text) = 0;
    // Pinned: the window floats above normal windows and shows on every desktop; unpinned: normal level, moves
    // to the active desktop.
    virtual void setPinnedPresentation(bool pinned) = 0;
    // Replaces the pop-up's items and selects one (or none).
    virtual void setLanguageItems(const std::vector<OCRLanguageItem>& items, std::optional<size_t> selected) = 0;
    virtual void setControlStates(const OCRControlStates& states) = 0;
    // Red when an error, else the secondary colour; the status row (with the spinner) is hidden for empty text.
    virtual void setStatus(const std::string& text, bool isError) = 0;
    virtual void setAutoCopyChecked(bool on) = 0;

    virtual std::string text() const = 0;
    // Replaces the text, forgets its undo history, selects the empty range at 0 and scrolls to it.
    virtual void setText(const std::string& text) = 0;
    virtual bool textHasFocus() const = 0;
    virtual bool canUndo() const = 0;
    virtual bool canRedo() const = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
};

// Builds the controls into a window made for them (its content view and title bar).
class OCRResultViewFactory {
public:
    virtual ~OCRResultViewFactory() = default;
    virtual std::shared_ptr<OCRResultView> makeView(const std::shared_ptr<Window>& window) = 0;
};

}  // namespace qiro
