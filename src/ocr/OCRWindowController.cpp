/*
 * Drives the window that shows the text recognized in a captured image. show() takes an image,
 * presents the window and starts a run: capabilities are loaded first, then the image is
 * recognized in the selected language. Both answers are posted to the main loop and applied only
 * if their generation number is still the current one, so a newer run or a closed window makes
 * older answers harmless. Control states are recomputed from the run, the image, the languages and
 * the text in the view. Pinning, capture suspension and a short focus settling period decide
 * whether losing the key closes the window.
 */
#include "ocr/OCRWindowController.h"

#include "core/ErrorChain.h"
#include "core/MainLoop.h"
#include "foundation/LocalizationService.h"
#include "foundation/Logger.h"
#include "ocr/OCRAutoCopy.h"
#include "ocr/OCRService.h"
#include "platform/Application.h"
#include "platform/UserDefaults.h"

#include <stdexcept>
#include <utility>

namespace qiro {

namespace {

// Observed from build() on; the "event" string in its user info selects what handleBroadcast()
// does.
constexpr const char* kBroadcastNotification = "QiroBroadcastNative";

// The code points of Unicode's White_Space property. Zero-width characters such as U+200B are not
// among them, so a text holding only those does not count as blank.
bool isUnicodeSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Decodes UTF-8 by hand and stops at the first character that is not white space; the empty text
// is blank. It decides whether copying is possible and whether a finished run reports an empty
// result.
bool isBlankText(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length, 0 meaning that it cannot start a
        // character.
        int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;  // invalid UTF-8 is not white space
        // The mask keeps the payload bits of the lead byte, and each following byte adds six more.
        // For E3 80 80 the length is 3, the mask 0x0F leaves 3, and two shifts by six give 0x3000,
        // the ideographic space, which is blank.
        char32_t c = length == 1 ? b : b & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!isUnicodeSpace(c)) return false;
        i += length;
    }
    return true;
}

// ---- operations ----

OCRWindowController::LoadCapabilities OCRWindowController::capabilitiesFrom(std::shared_ptr<OCRService> service) {
    // The returned function shares ownership of the service, so the service lives at least as long
    // as the controller's copy of the function.
    return [service](const std::string& locale, CapabilitiesDone done) { service->capabilities(locale, done); };
}

// Adapts the service's JSON result to a plain text callback. The completion still runs on the
// recognition queue; moving to the main loop is left to recognize().
OCRWindowController::RecognizeImage OCRWindowController::recognizerFrom(std::shared_ptr<OCRService> service) {
    return [service](const Image& image, const std::string& language, CancelFlag cancel, TextDone done) {
        service->recognizeMemoryImage(
            image, language,
            [done](std::optional<Json> result, std::exception_ptr error) {
                if (error) return done(std::nullopt, error);
                // Only the text is kept; a result without a text gives the empty text.
                std::string text;
                if (result && result->is_object()) {
                    auto it = result->find("text");
                    if (it != result->end() && it->is_string()) text = it->get<std::string>();
                }
                done(std::move(text), nullptr);
            },
            std::move(cancel));
    };
}

OCRWindowController::PresentWindow OCRWindowController::presenterFor(std::shared_ptr<Application> application) {
    return [application](Window& window) {
        // The application is activated before the window asks for the key, since a window of an
        // inactive application may not receive keyboard focus.
        application->activate(true);
        window.makeKeyAndOrderFront();
    };
}

// ---- construction ----

std::shared_ptr<OCRWindowController> OCRWindowController::create(Services services) {
    // Checked once here because the other methods call these services without testing them.
    if (!services.windows || !services.views || !services.localization || !services.defaults || !services.events ||
        !services.notifications || !services.mainLoop || !services.copyText || !services.loadCapabilities ||
        !services.recognizeImage || !services.presentWindow) {
        throw std::invalid_argument("OCRWindowController needs all of its services");
    }
    // Built in two steps: build() calls weak_from_this(), which yields a usable pointer only once
    // a shared_ptr owns the object, so this work cannot move into the constructor.
    std::shared_ptr<OCRWindowController> controller(new OCRWindowController(std::move(services)));
    controller->build();
    return controller;
}

OCRWindowController::OCRWindowController(Services services) : services_(std::move(services)) {}

OCRWindowController::~OCRWindowController() {
    // The id is unset if build() did not get as far as registering the observer. Raising the
    // cancel flag tells a run still in progress to stop, as nobody is left to show its text.
    if (broadcastObserver_) services_.notifications->removeObserver(*broadcastObserver_);
    if (recognitionCancel_) *recognitionCancel_ = true;
}

void OCRWindowController::build() {
    WindowChrome chrome;
    chrome.style = WindowStyle::titled | WindowStyle::closable | WindowStyle::resizable;
    chrome.restorable = false;
    chrome.minSize = Size{420, 380};
    window_ = services_.windows->makeWindow(WindowKind::window, Rect(0, 0, 540, 480), chrome);
    window_->setDelegate(weak_from_this());
    view_ = services_.views->makeView(window_);
    view_->setDelegate(weak_from_this());
    view_->setAutoCopyChecked(services_.defaults->boolean(kOCRAutoCopyKey));
    applyLocalization();
    window_->center();
    updateControls();

    // The observer holds only a weak pointer, so the registration does not keep the controller
    // alive. The loop is captured as a raw pointer and must outlive the callbacks that use it.
    std::weak_ptr<OCRWindowController> weak = weak_from_this();
    MainLoop* loop = services_.mainLoop;
    // Posted on any thread; handled on the main loop while the controller exists.
    broadcastObserver_ = services_.notifications->addObserver(
        kBroadcastNotification, [weak, loop](const std::string&, const Json& userInfo) {
            loop->async([weak, userInfo] {
                if (auto self = weak.lock()) self->handleBroadcast(userInfo);
            });
        });
}

std::string OCRWindowController::t(const char* key) const { return services_.localization->t(key); }

// ---- display ----

void OCRWindowController::applyLocalization() {
    view_->setTexts(OCRResultTexts{t("capture_ocr"), t("ocr_language"), t("ocr_language_help"), t("ocr_result"),
                                   t("ocr_result_help"), t("ocr_retry"), t("ocr_copy_all"), t("ocr_auto_copy")});
    updatePinButton();
}

void OCRWindowController::updatePinButton() {
    view_->setPinButton(isPinned_, t(isPinned_ ? "ocr_unpin" : "ocr_pin"));
}

// Must run after a change to isRecognizing_, image_, languages_ or the view's text, because
// nothing else refreshes the states. The blank test reads the text from the view, so user edits
// count, and setText() has to come before this call.
void OCRWindowController::updateControls() {
    const bool busy = isRecognizing_;
    const bool hasImage = image_.has_value();
    view_->setControlStates(OCRControlStates{!busy && !languages_.empty() && hasImage, !busy && hasImage,
                                             !busy && !isBlankText(view_->text()), !busy && hasImage, busy});
}

void OCRWindowController::setStatus(const std::string& text, bool isError) { view_->setStatus(text, isError); }

void OCRWindowController::rebuildLanguageMenu() {
    std::vector<std::map<std::string, std::string>> entries;
    if (supportsAuto_) entries.push_back({{"value", "auto"}, {"label", t("ocr_auto")}});
    entries.insert(entries.end(), languages_.begin(), languages_.end());
    std::vector<OCRLanguageItem> items;
    // An index into items, not entries, since entries without a value are skipped. With auto,
    // en-US, an entry lacking a value and de-DE, selecting de-DE gives 2 rather than 3. It stays
    // unset when the selected language is not in the menu.
    std::optional<size_t> selected;
    for (const auto& entry : entries) {
        auto value = entry.find("value");
        if (value == entry.end()) continue;
        auto label = entry.find("label");
        if (value->second == selectedLanguage_) selected = items.size();
        items.push_back({label != entry.end() ? label->second : value->second, value->second});
    }
    view_->setLanguageItems(items, selected);
}

// ---- recognition ----

void OCRWindowController::cancelRecognition() {
    // Raising the generation makes answers already on their way fail isCurrent(), while the flag
    // asks the running recognition to stop. Both are needed: a run may finish before it sees the
    // flag, and loading capabilities takes no flag at all. Only this object's reference is
    // dropped; the running operation keeps its own.
    ++requestGeneration_;
    if (recognitionCancel_) *recognitionCancel_ = true;
    recognitionCancel_.reset();
}

bool OCRWindowController::isCurrent(int64_t generation) const { return generation == requestGeneration_; }

// Starts a new run in place of any earlier one, and does nothing without an image. The generation
// must be read after cancelRecognition() has raised it, otherwise this run's own answers would be
// rejected as outdated.
void OCRWindowController::startRecognition(bool reloadCapabilities) {
    if (!image_) return;
    cancelRecognition();
    const int64_t generation = requestGeneration_;
    const std::string locale = services_.localization->locale();
    recognitionCancel_ = std::make_shared<std::atomic<bool>>(false);

    isRecognizing_ = true;
    view_->setText("");
    view_->setCopyTitle(t("ocr_copy_all"));
    setStatus(t("ocr_loading"), false);
    updateControls();

    if (!reloadCapabilities) {
        recognize(generation);
        return;
    }
    std::weak_ptr<OCRWindowController> weak = weak_from_this();
    MainLoop* loop = services_.mainLoop;
    services_.loadCapabilities(locale, [weak, loop, generation](std::optional<Json> caps, std::exception_ptr error) {
        // The service answers on its own queue, so the result is carried to the main loop before
        // the controller or its view is touched. The generation is checked there, where it is also
        // changed, so no lock is needed.
        loop->async([weak, generation, caps = std::move(caps), error] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(generation)) return;
            if (error || !caps) {
                self->recognitionFailed(error ? error : std::make_exception_ptr(std::runtime_error("no capabilities")));
                return;
            }
            self->applyCapabilities(*caps);
            self->recognize(generation);
        });
    });
}

// Needs image_ to be set. startRecognition() has checked it, and reset(), which clears the image,
// also raises the generation, so a capabilities answer that is still current finds the image in
// place.
void OCRWindowController::recognize(int64_t generation) {
    std::weak_ptr<OCRWindowController> weak = weak_from_this();
    MainLoop* loop = services_.mainLoop;
    // The language read now, after a default chosen by the capabilities.
    services_.recognizeImage(
        *image_, selectedLanguage_, recognitionCancel_,
        [weak, loop, generation](std::optional<std::string> text, std::exception_ptr error) {
            loop->async([weak, generation, text = std::move(text), error] {
                auto self = weak.lock();
                if (!self || !self->isCurrent(generation)) return;
                if (error || !text) {
                    self->recognitionFailed(error ? error : std::make_exception_ptr(std::runtime_error("no text")));
                } else {
                    self->recognitionSucceeded(*text);
                }
            });
        });
}

// Takes over the language list, the auto flag and, if needed, a new selection. The list is
// accepted whole or not at all: one entry that is not an object, or one field that is not a
// string, leaves languages_ empty, which also makes the next retry load the capabilities again.
void OCRWindowController::applyCapabilities(const Json& caps) {
    languages_.clear();
    if (caps.is_object()) {
        auto list = caps.find("languages");
        bool valid = list != caps.end() && list->is_array();
        std::vector<std::map<std::string, std::string>> parsed;
        for (size_t i = 0; valid && i < list->size(); ++i) {
            const Json& entry = (*list)[i];
            if (!entry.is_object()) {
                valid = false;
                break;
            }
            std::map<std::string, std::string> fields;
            for (auto it = entry.begin(); it != entry.end(); ++it) {
                if (!it.value().is_string()) {
                    valid = false;
                    break;
                }
                fields[it.key()] = it.value().get<std::string>();
            }
            parsed.push_back(std::move(fields));
        }
        if (valid) languages_ = std::move(parsed);
    }
    auto flag = caps.is_object() ? caps.find("supportsAuto") : caps.end();
    supportsAuto_ = caps.is_object() && flag != caps.end() && flag->is_boolean() && flag->get<bool>();

    // The user's choice survives a reload as long as it is still offered. If fr-FR was selected
    // and is no longer listed, the selection becomes defaultLanguage, or en-US when that is
    // missing or not a string.
    bool keep = selectedLanguage_ == "auto" && supportsAuto_;
    for (const auto& entry : languages_) {
        auto value = entry.find("value");
        if (value != entry.end() && value->second == selectedLanguage_) keep = true;
    }
    if (!keep) {
        auto def = caps.is_object() ? caps.find("defaultLanguage") : caps.end();
        selectedLanguage_ = caps.is_object() && def != caps.end() && def->is_string() ? def->get<std::string>()
                                                                                       : std::string("en-US");
    }
    rebuildLanguageMenu();
}

// The order matters: isRecognizing_ must be false before the automatic copy, because
// copyRecognizedText() returns at once during a run. For a blank text the copy also returns early,
// so the "ocr_empty" status stays visible.
void OCRWindowController::recognitionSucceeded(const std::string& text) {
    view_->setText(text);
    setStatus(isBlankText(text) ? t("ocr_empty") : std::string(), false);
    isRecognizing_ = false;
    recognitionCancel_.reset();
    if (services_.defaults->boolean(kOCRAutoCopyKey)) copyRecognizedText();
    updateControls();
}

void OCRWindowController::recognitionFailed(std::exception_ptr error) {
    const Error e = OCRService::errorOf(error);
    logWarn("OCR", "screen text recognition failed: " + describeErrorChain(e));
    // The service's own failures have raw values that are interface string keys, so they get their
    // own message; other errors show the general one. The full error chain goes only to the log.
    auto failure = OCRService::failureOf(e);
    setStatus(failure ? t(OCRService::rawValue(*failure).c_str()) : t("ocr_failed"), true);
    isRecognizing_ = false;
    recognitionCancel_.reset();
    updateControls();
}

// ---- user actions ----

void OCRWindowController::retryPressed() { startRecognition(languages_.empty()); }

void OCRWindowController::languageChosen(const std::optional<std::string>& value) {
    if (!value) return;
    selectedLanguage_ = *value;
    startRecognition(false);
}

void OCRWindowController::copyPressed() { copyRecognizedText(); }

void OCRWindowController::copyRecognizedText() {
    if (isRecognizing_) return;
    const std::string text = view_->text();
    if (isBlankText(text)) return;
    // A success is shown by the button title, which textDidChange() or the next run sets back; a
    // failure is shown in the status and leaves the title alone.
    if (services_.copyText(text)) {
        view_->setCopyTitle(t("copied"));
        setStatus("", false);
    } else {
        setStatus(t("ocr_copy_failed"), true);
    }
}

// Once the text is edited, a "copied" title or an earlier status no longer describes it, and the
// text may have become blank or stopped being so.
void OCRWindowController::textDidChange() {
    view_->setCopyTitle(t("ocr_copy_all"));
    setStatus("", false);
    updateControls();
}

void OCRWindowController::autoCopyToggled(bool on) { setOCRAutoCopy(on, *services_.defaults, *services_.events); }

void OCRWindowController::pinPressed() {
    // Unpinning does not close a window that is already without the key; the next loss of the key
    // does.
    isPinned_ = !isPinned_;
    view_->setPinnedPresentation(isPinned_);
    updatePinButton();
}

// ---- closing and the capture hand-over ----

void OCRWindowController::reset() {
    cancelRecognition();
    image_.reset();
    isRecognizing_ = false;
    isSuspendedForCapture_ = false;
    view_->setText("");
    setStatus("", false);
    updateControls();
}

void OCRWindowController::hide() {
    // 0 means that no presentation is settling, so a focus timer still pending from present()
    // finds a different number and does nothing.
    settlingPresentation_ = 0;
    lostKeyWhileSettling_ = false;
    window_->orderOut();
}

void OCRWindowController::close() {
    reset();
    hide();
}

bool OCRWindowController::windowShouldClose(Window&) {
    close();
    // Refuses the window's own closing, as close() has already hidden it; the same window is
    // presented again by the next show().
    return false;
}

void OCRWindowController::windowWillClose(Window&) { reset(); }

// Escape closes and resets an unpinned window, as its close button does; a pinned one stays with its text, as it
// does when it loses the key.
bool OCRWindowController::escapePressed() {
    if (isPinned_ || !window_->isVisible()) return false;
    close();
    return true;
}

void OCRWindowController::windowDidResignKey(Window&) {
    // A pinned window stays open without the key, and a suspended one is hidden on purpose and
    // must keep its text for resumeAfterCapture().
    if (isPinned_ || isSuspendedForCapture_) return;
    if (settlingPresentation_ != 0) {
        // The window manager is still settling the focus given back as the capture's overlay went away.
        lostKeyWhileSettling_ = true;
        return;
    }
    close();
}

// Getting the key back while the focus settles cancels the second request that focusSettled()
// would otherwise make.
void OCRWindowController::windowDidBecomeKey(Window&) { lostKeyWhileSettling_ = false; }

void OCRWindowController::present() {
    // Each presentation gets its own number, so only the latest timer counts. If presentation 5
    // follows 4 before the timer of 4 fires, focusSettled(4) sees 5 and returns, and the settling
    // period of 5 runs its full length.
    const uint64_t presentation = ++presentation_;
    settlingPresentation_ = presentation;
    lostKeyWhileSettling_ = false;
    services_.presentWindow(*window_);
    std::weak_ptr<OCRWindowController> weak = weak_from_this();
    services_.mainLoop->after(kFocusSettleTime, [weak, presentation] {
        if (auto self = weak.lock()) self->focusSettled(presentation);
    });
}

void OCRWindowController::focusSettled(uint64_t presentation) {
    if (presentation != settlingPresentation_) return;
    // Cleared before asking for the key again, so a further loss of the key goes through
    // windowDidResignKey() to close() rather than starting another settling period.
    settlingPresentation_ = 0;
    // Left without the key while the focus settled: the window asks for it again, once.
    if (std::exchange(lostKeyWhileSettling_, false) && window_->isVisible() && !window_->isKeyWindow() && !isPinned_ &&
        !isSuspendedForCapture_) {
        services_.presentWindow(*window_);
    }
}

// Takes the window off the screen for a capture and tells whether it was visible. A pinned window
// is only hidden and keeps its text and any running recognition; an unpinned one is closed and
// loses both.
bool OCRWindowController::suspendForCapture() {
    if (!window_->isVisible()) return false;
    if (isPinned_) {
        isSuspendedForCapture_ = true;
        hide();
    } else {
        close();
    }
    return true;
}

void OCRWindowController::show(Image image) {
    image_ = std::move(image);
    isSuspendedForCapture_ = false;
    // The texts are read again at each showing, so a language changed in the meantime takes
    // effect; the menu's labels follow when applyCapabilities() rebuilds it.
    applyLocalization();
    present();
    startRecognition(true);
}

void OCRWindowController::showCaptureFailed() {
    // An earlier run is ended first, as its late answer would otherwise replace the failure
    // message.
    cancelRecognition();
    isRecognizing_ = false;
    isSuspendedForCapture_ = false;
    applyLocalization();
    present();
    setStatus(t("ocr_capture_failed"), true);
    updateControls();
}

void OCRWindowController::resumeAfterCapture(bool wasVisible) {
    // Brings back only a window that suspendForCapture() hid while pinned. After show() or
    // showCaptureFailed() the flag is already cleared and this does nothing.
    if (!wasVisible || !isSuspendedForCapture_) return;
    isSuspendedForCapture_ = false;
    window_->makeKeyAndOrderFront();
}

void OCRWindowController::handleBroadcast(const Json& userInfo) {
    if (!userInfo.is_object()) return;
    auto event = userInfo.find("event");
    if (event == userInfo.end() || !event->is_string()) return;
    const std::string name = event->get<std::string>();
    if (name == "ocr_auto_copy_changed") {
        // The setting is read from the defaults rather than from the event, so the checkbox shows
        // the stored value.
        view_->setAutoCopyChecked(services_.defaults->boolean(kOCRAutoCopyKey));
        return;
    }
    // Undo and redo reach the text only while this window has the key and its text has the focus,
    // and not during a run, whose result will replace the text.
    if (!window_->isVisible() || !window_->isKeyWindow() || !view_->textHasFocus() || isRecognizing_) return;
    if (name == "undo" && view_->canUndo()) view_->undo();
    if (name == "redo" && view_->canRedo()) view_->redo();
}

}  // namespace qiro
