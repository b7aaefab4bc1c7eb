#pragma once
// The OCR result window's controls in memory: what the controller set is readable, and tests act as the user
// through the simulate* members.
#include "platform/OCRResultView.h"

#include <vector>

namespace qiro {

class HeadlessOCRResultView final : public OCRResultView {
public:
    void setDelegate(std::weak_ptr<OCRResultViewDelegate> delegate) override { delegate_ = std::move(delegate); }
    void setTexts(const OCRResultTexts& t) override {
        texts = t;
        copyTitle = t.copyTitle;
    }
    void setCopyTitle(const std::string& title) override { copyTitle = title; }
    void setPinButton(bool on, const std::string& text) override {
        pinButtonOn = on;
        pinButtonText = text;
    }
    void setPinnedPresentation(bool on) override { floating = on; }
    void setLanguageItems(const std::vector<OCRLanguageItem>& items, std::optional<size_t> selected) override {
        languageItems = items;
        selectedItem = selected;
    }
    void setControlStates(const OCRControlStates& s) override { states = s; }
    void setStatus(const std::string& text, bool isError) override {
        status = text;
        statusIsError = isError;
    }
    void setAutoCopyChecked(bool on) override { autoCopyChecked = on; }
    std::string text() const override { return text_; }
    void setText(const std::string& text) override {
        text_ = text;
        undoStack_.clear();
        redoStack_.clear();
        ++setTextCount;
    }
    bool textHasFocus() const override { return focused; }
    bool canUndo() const override { return !undoStack_.empty(); }
    bool canRedo() const override { return !redoStack_.empty(); }
    void undo() override {
        if (undoStack_.empty()) return;
        redoStack_.push_back(text_);
        text_ = undoStack_.back();
        undoStack_.pop_back();
        changed();
    }
    void redo() override {
        if (redoStack_.empty()) return;
        undoStack_.push_back(text_);
        text_ = redoStack_.back();
        redoStack_.pop_back();
        changed();
    }

    // What the controller set.
    OCRResultTexts texts;
    std::string copyTitle;
    bool pinButtonOn = false;
    std::string pinButtonText;
    bool floating = false;
    std::vector<OCRLanguageItem> languageItems;
    std::optional<size_t> selectedItem;
    OCRControlStates states;
    std::string status;
    bool statusIsError = false;
    bool autoCopyChecked = false;
    int setTextCount = 0;
    // Whether the text view is the first responder.
    bool focused = false;

    // The user, acting on an enabled control (a disabled one ignores the action).
    void simulateChooseLanguage(size_t index) {
        if (!states.languageMenuEnabled || index >= languageItems.size()) return;
        selectedItem = index;
        if (auto d = delegate_.lock()) d->languageChosen(languageItems[index].value);
    }
    void simulateRetry() {
        if (!states.retryEnabled) return;
        if (auto d = delegate_.lock()) d->retryPressed();
    }
    void simulateCopy() {
        if (!states.copyEnabled) return;
        if (auto d = delegate_.lock()) d->copyPressed();
    }
    void simulateToggleAutoCopy() {
        autoCopyChecked = !autoCopyChecked;
        if (auto d = delegate_.lock()) d->autoCopyToggled(autoCopyChecked);
    }
    // Escape where no control takes it; whether the delegate acted on it.
    bool simulateEscape() {
        auto d = delegate_.lock();
        return d && d->escapePressed();
    }
    void simulatePin() {
        if (auto d = delegate_.lock()) d->pinPressed();
    }
    // Typing: an undoable change of the whole text.
    void simulateEdit(const std::string& text) {
        if (!states.textEditable) return;
        undoStack_.push_back(text_);
        redoStack_.clear();
        text_ = text;
        changed();
    }

private:
    void changed() {
        if (auto d = delegate_.lock()) d->textDidChange();
    }
    std::weak_ptr<OCRResultViewDelegate> delegate_;
    std::string text_;
    std::vector<std::string> undoStack_, redoStack_;
};

// Makes headless views and keeps the last one for tests.
class HeadlessOCRResultViewFactory final : public OCRResultViewFactory {
public:
    std::shared_ptr<OCRResultView> makeView(const std::shared_ptr<Window>&) override {
        last = std::make_shared<HeadlessOCRResultView>();
        return last;
    }
    std::shared_ptr<HeadlessOCRResultView> last;
};

}  // namespace qiro
