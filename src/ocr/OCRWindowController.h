#pragma once
// The OCR result window: one per process, kept for the process's life and only hidden. It shows one image's text
// at a time, lets the user choose the language, edit and copy the text, switch automatic copying and pin the
// window. It recognizes nothing itself: two injected operations load the capabilities and recognize an image,
// and late answers of superseded requests are dropped by a request generation. Main thread only.
#include "core/Executor.h"
#include "core/Json.h"
#include "platform/Image.h"
#include "platform/NotificationCenter.h"
#include "platform/OCRResultView.h"
#include "platform/Window.h"

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

class Application;
class EventSink;
class LocalizationService;
class MainLoop;
class OCRService;
class UserDefaults;

class OCRWindowController final : public WindowDelegate,
                                  public OCRResultViewDelegate,
                                  public std::enable_shared_from_this<OCRWindowController> {
public:
    // How long after the window is presented a loss of key is the window manager settling the focus (a window of
    // the host that had the key before the capture may be activated again just after the window was presented)
    // rather than the person leaving it: such a loss does not close the window, which asks for the key again once
    // this time has passed.
    static constexpr Duration kFocusSettleTime = millis(500);

    using CancelFlag = std::shared_ptr<const std::atomic<bool>>;
    // The answer of an operation, from any thread.
    using CapabilitiesDone = std::function<void(std::optional<Json> capabilities, std::exception_ptr error)>;
    using TextDone = std::function<void(std::optional<std::string> text, std::exception_ptr error)>;
    using LoadCapabilities = std::function<void(const std::string& locale, CapabilitiesDone done)>;
    // A set cancel flag means the window no longer wants the answer.
    using RecognizeImage =
        std::function<void(const Image& image, const std::string& language, CancelFlag cancel, TextDone done)>;
    using PresentWindow = std::function<void(Window& window)>;
    // Clears the clipboard and writes the text; true when the write succeeded.
    using CopyText = std::function<bool(const std::string& text)>;

    struct Services {
        std::shared_ptr<WindowFactory> windows;
        std::shared_ptr<OCRResultViewFactory> views;
        std::shared_ptr<LocalizationService> localization;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<EventSink> events;
        std::shared_ptr<NotificationCenter> notifications;
        MainLoop* mainLoop = nullptr;
        CopyText copyText;
        LoadCapabilities loadCapabilities;
        RecognizeImage recognizeImage;
        PresentWindow presentWindow;
    };

    // Builds the window and its controls and starts observing native broadcasts. Main thread; throws
    // std::invalid_argument when a service is missing.
    static std::shared_ptr<OCRWindowController> create(Services services);
    ~OCRWindowController() override;

    // The operations over the recognition service, and the presenter over the application.
    static LoadCapabilities capabilitiesFrom(std::shared_ptr<OCRService> service);
    static RecognizeImage recognizerFrom(std::shared_ptr<OCRService> service);
    static PresentWindow presenterFor(std::shared_ptr<Application> application);

    // The OCR capture hand-over.
    bool suspendForCapture();
    void show(Image image);
    void showCaptureFailed();
    void resumeAfterCapture(bool wasVisible);
    // Resets and hides the window.
    void close();

    const std::shared_ptr<Window>& window() const { return window_; }
    bool isPinned() const { return isPinned_; }
    bool isRecognizing() const { return isRecognizing_; }
    bool isSuspendedForCapture() const { return isSuspendedForCapture_; }
    bool hasImage() const { return image_.has_value(); }
    const std::string& selectedLanguage() const { return selectedLanguage_; }

    // WindowDelegate: the close button hides and resets instead of closing for good.
    bool windowShouldClose(Window&) override;
    void windowWillClose(Window&) override;
    void windowDidResignKey(Window&) override;
    void windowDidBecomeKey(Window&) override;

    // OCRResultViewDelegate
    void languageChosen(const std::optional<std::string>& value) override;
    void retryPressed() override;
    void copyPressed() override;
    void autoCopyToggled(bool on) override;
    void pinPressed() override;
    void textDidChange() override;
    bool escapePressed() override;

private:
    explicit OCRWindowController(Services services);
    void build();

    void applyLocalization();
    void updatePinButton();
    void updateControls();
    void setStatus(const std::string& text, bool isError);
    void rebuildLanguageMenu();

    void startRecognition(bool reloadCapabilities);
    void cancelRecognition();
    bool isCurrent(int64_t generation) const;
    void recognize(int64_t generation);
    void reset();
    void hide();
    // Presents the window and starts its focus settling time.
    void present();
    void focusSettled(uint64_t presentation);
    void applyCapabilities(const Json& capabilities);
    void recognitionSucceeded(const std::string& text);
    void recognitionFailed(std::exception_ptr error);
    void copyRecognizedText();
    void handleBroadcast(const Json& userInfo);
    std::string t(const char* key) const;

    Services services_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<OCRResultView> view_;

    bool isPinned_ = false;
    std::string selectedLanguage_;
    bool isRecognizing_ = false;
    std::optional<Image> image_;
    std::vector<std::map<std::string, std::string>> languages_;  // {"value", "label"} as given
    bool supportsAuto_ = false;
    int64_t requestGeneration_ = 0;
    std::shared_ptr<std::atomic<bool>> recognitionCancel_;  // the running request's flag
    bool isSuspendedForCapture_ = false;
    std::optional<NotificationCenter::ObserverId> broadcastObserver_;
    // The presentation whose focus is still settling (0: none), and whether it lost the key meanwhile.
    uint64_t presentation_ = 0;
    uint64_t settlingPresentation_ = 0;
    bool lostKeyWhileSettling_ = false;
};

// Whether the text is empty once white space and line ends (Unicode's, U+3000 included) are trimmed.
bool isBlankText(const std::string& text);

}  // namespace qiro
