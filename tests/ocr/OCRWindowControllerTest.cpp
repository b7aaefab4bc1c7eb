#include "core/MainLoop.h"
#include "foundation/LocalizationService.h"
#include "ocr/OCRAutoCopy.h"
#include "ocr/OCRService.h"
#include "ocr/OCRWindowController.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/headless/HeadlessApplication.h"
#include "platform/headless/HeadlessOCRResultView.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "support/LogCapture.h"
#include "support/RecordingEventSink.h"

#include <gtest/gtest.h>

using namespace qiro;
using namespace qiro::test;

namespace {

// Passing nullopt leaves the defaultLanguage key out altogether, which is how the "no default"
// case of the language test is made; leaving the argument out gives "en-US".
Json twoLanguages(bool supportsAuto, std::optional<std::string> defaultLanguage = "en-US") {
    Json caps{{"languages",
               {{{"value", "en-US"}, {"label", "English"}}, {{"value", "de-DE"}, {"label", "German"}}}},
              {"supportsAuto", supportsAuto}};
    if (defaultLanguage) caps["defaultLanguage"] = *defaultLanguage;
    return caps;
}

// The width doubles as a tag: the fixture notes the width of each image handed to recognition, so
// a test can tell which image got there. Both dimensions are set before byteCount() sizes the
// pixels.
Image imageOfWidth(int width) {
    Image image;
    image.width = width;
    image.height = 1;
    image.rgba.assign(image.byteCount(), 255);
    return image;
}

// The window over headless platform pieces; the two operations wait until the test answers them.
class OCRWindowTest : public ::testing::Test {
public:
    struct PendingCapabilities {
        std::string locale;
        OCRWindowController::CapabilitiesDone done;
    };
    struct PendingRecognition {
        int imageWidth;
        std::string language;
        // Shared with the controller, which sets it to ask for cancellation. Tests read it to see
        // that a request was given up; the fixture itself never acts on it.
        OCRWindowController::CancelFlag cancel;
        OCRWindowController::TextDone done;
    };

protected:
    void SetUp() override {
        OCRWindowController::Services s;
        s.windows = windows;
        s.views = views;
        s.localization = localization;
        s.defaults = defaults;
        s.events = events;
        s.notifications = notifications;
        s.mainLoop = &loop;
        // The text is noted before the outcome is returned, so a failed copy appears in copies
        // too. copySucceeds is read at each call, which lets a test switch to failure halfway.
        s.copyText = [this](const std::string& text) {
            copies.push_back(text);
            return copySucceeds;
        };
        // Keeping the callback instead of calling it leaves the request pending until a test
        // answers it by its index, in order of arrival.
        s.loadCapabilities = [this](const std::string& locale, OCRWindowController::CapabilitiesDone done) {
            capabilityCalls.push_back({locale, std::move(done)});
        };
        s.recognizeImage = [this](const Image& image, const std::string& language,
                                  OCRWindowController::CancelFlag cancel, OCRWindowController::TextDone done) {
            recognitions.push_back({image.width, language, std::move(cancel), std::move(done)});
        };
        s.presentWindow = OCRWindowController::presenterFor(application);
        controller = OCRWindowController::create(std::move(s));
        // The view can be taken from its factory only after create(), since building the
        // controller is what makes it.
        view = views->last;
        // Tests need the headless type for simulateResignKey(), performClose() and the counters,
        // which are called on it directly.
        window = std::dynamic_pointer_cast<HeadlessWindow>(controller->window());
    }

    // Answers request i with success, which is a value and a null exception pointer. at() throws
    // for a request that was never made, so a wrong index fails the test instead of reading past
    // the list. The loop then runs, so that whatever the callback posted has taken effect before
    // the caller checks.
    void answerCapabilities(size_t i, Json caps) {
        capabilityCalls.at(i).done(std::move(caps), nullptr);
        loop.runUntilIdle();
    }
    void answerText(size_t i, std::string text) {
        recognitions.at(i).done(std::move(text), nullptr);
        loop.runUntilIdle();
    }
    // A failure is the mirror image of a success: no text, and an exception pointer that wraps the
    // error in an ErrorException.
    void failRecognition(size_t i, Error error) {
        recognitions.at(i).done(std::nullopt, std::make_exception_ptr(ErrorException(std::move(error))));
        loop.runUntilIdle();
    }
public:
    // Shows an image and lets its recognition finish with the text.
    void showAndRecognize(const std::string& text, int width = 10) {
        // Each show asks for the capabilities anew, so the last entry of each list belongs to this
        // image. The answer offers automatic detection but names "en-US" as default, so an earlier
        // choice of en-US, de-DE or auto survives it and another one gives way to en-US.
        controller->show(imageOfWidth(width));
        answerCapabilities(capabilityCalls.size() - 1, twoLanguages(true));
        answerText(recognitions.size() - 1, text);
    }

public:
    // Declared first and so destroyed last: the scope guard below refers to it, and the controller
    // was given its address. The controller in turn stands after the lists and flags its callbacks
    // write to, and goes before them.
    MainLoop loop;
    ScopedMainLoop scoped{loop};
    std::shared_ptr<HeadlessWindowFactory> windows = std::make_shared<HeadlessWindowFactory>();
    std::shared_ptr<HeadlessOCRResultViewFactory> views = std::make_shared<HeadlessOCRResultViewFactory>();
    // The fixed "en" decides the English texts the tests compare with, and is also the locale
    // passed on when the capabilities are loaded.
    std::shared_ptr<LocalizationService> localization =
        std::make_shared<LocalizationService>([] { return std::optional<Json>("en"); });
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<LocalNotificationCenter> notifications = std::make_shared<LocalNotificationCenter>();
    std::shared_ptr<HeadlessApplication> application = std::make_shared<HeadlessApplication>();
    std::vector<std::string> copies;
    bool copySucceeds = true;
    std::vector<PendingCapabilities> capabilityCalls;
    std::vector<PendingRecognition> recognitions;
    std::shared_ptr<OCRWindowController> controller;
    std::shared_ptr<HeadlessOCRResultView> view;
    std::shared_ptr<HeadlessWindow> window;
};

}  // namespace

// Nothing has been shown yet, so this is the state creation alone leaves: the window exists but is
// hidden, and the language menu is empty because the capabilities are first asked for by a show.
TEST_F(OCRWindowTest, FreshWindow) {
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->chrome().style, WindowStyle::titled | WindowStyle::closable | WindowStyle::resizable);
    EXPECT_FALSE(window->chrome().restorable);
    EXPECT_EQ(window->chrome().minSize, (Size{420, 380}));
    EXPECT_EQ(window->centerCount(), 1);
    EXPECT_TRUE(view->languageItems.empty());
    EXPECT_FALSE(view->states.languageMenuEnabled);
    EXPECT_FALSE(view->states.retryEnabled);
    EXPECT_FALSE(view->states.copyEnabled);
    EXPECT_FALSE(view->states.textEditable);
    EXPECT_EQ(view->status, "");
    EXPECT_FALSE(view->pinButtonOn);
    EXPECT_EQ(view->pinButtonText, "Pin and keep open");
    EXPECT_EQ(view->texts.windowTitle, "Screen OCR");
    EXPECT_EQ(view->texts.copyTitle, "Copy all");
    EXPECT_FALSE(view->autoCopyChecked);
}

TEST_F(OCRWindowTest, ShowRecognizesAndShowsTheText) {
    controller->show(imageOfWidth(10));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(application->activations, 1);
    EXPECT_TRUE(application->lastIgnoringOtherApps);
    EXPECT_TRUE(controller->isRecognizing());
    EXPECT_EQ(view->status, "Recognizing text…");
    EXPECT_TRUE(view->states.spinning);
    EXPECT_FALSE(view->states.retryEnabled);
    ASSERT_EQ(capabilityCalls.size(), 1u);
    EXPECT_EQ(capabilityCalls[0].locale, "en");
    // No recognition starts before the capabilities are in, because the language to recognize with
    // is picked from them.
    EXPECT_TRUE(recognitions.empty());

    answerCapabilities(0, twoLanguages(true, "auto"));
    // Two offered languages plus the automatic entry make three. That entry comes first, and as
    // the default "auto" it is also the selected one.
    ASSERT_EQ(view->languageItems.size(), 3u);
    EXPECT_EQ(view->languageItems[0].title, "Auto-detect");
    EXPECT_EQ(view->languageItems[0].value, "auto");
    EXPECT_EQ(view->selectedItem, 0u);
    ASSERT_EQ(recognitions.size(), 1u);
    EXPECT_EQ(recognitions[0].language, "auto");

    answerText(0, "Hello\nWorld");
    EXPECT_EQ(view->text(), "Hello\nWorld");
    EXPECT_EQ(view->status, "");
    EXPECT_FALSE(controller->isRecognizing());
    EXPECT_TRUE(view->states.copyEnabled);
    EXPECT_TRUE(view->states.languageMenuEnabled);
    EXPECT_TRUE(view->states.textEditable);
    EXPECT_FALSE(view->states.spinning);
    // Automatic copying was never switched on in the defaults, so a finished recognition leaves
    // the clipboard alone.
    EXPECT_TRUE(copies.empty());
}

TEST_F(OCRWindowTest, SupersededRequestsAreDropped) {
    // A second image while the first is recognized: only the second's text shows, whatever order answers come in.
    controller->show(imageOfWidth(1));
    answerCapabilities(0, twoLanguages(false));
    controller->show(imageOfWidth(2));
    // The second show cancels the first recognition at once, without waiting for its own
    // capabilities.
    EXPECT_TRUE(recognitions[0].cancel->load());
    // The answer arrives despite the cancel flag, as from a recognizer that finished before it
    // looked. The controller has to drop it by itself, and must stay in the recognizing state of
    // the second image.
    answerText(0, "first");
    EXPECT_EQ(view->text(), "");
    EXPECT_TRUE(controller->isRecognizing());
    answerCapabilities(1, twoLanguages(false));
    ASSERT_EQ(recognitions.size(), 2u);
    EXPECT_EQ(recognitions[1].imageWidth, 2);
    answerText(1, "second");
    EXPECT_EQ(view->text(), "second");

    // A late capabilities answer of a superseded request changes nothing.
    controller->show(imageOfWidth(3));
    controller->show(imageOfWidth(4));
    answerCapabilities(2, Json{{"languages", Json::array()}, {"supportsAuto", true}, {"defaultLanguage", "x"}});
    EXPECT_EQ(view->languageItems.size(), 2u);
    EXPECT_EQ(recognitions.size(), 2u);

    // A failure of a superseded request shows nothing either.
    answerCapabilities(3, twoLanguages(false));
    controller->show(imageOfWidth(5));
    failRecognition(2, OCRService::failureError(OCRService::Failure::engineUnavailable));
    EXPECT_EQ(view->status, "Recognizing text…");
    EXPECT_FALSE(view->statusIsError);
}

// Closing in any of these ways hides the window and forgets the image, text and status, but keeps
// the window itself for the next image. The cases share one controller, so each also shows that
// the one before left it usable.
TEST_F(OCRWindowTest, ClosingDuringRecognitionLeavesAResetWindow) {
    struct Case {
        std::string name;
        std::function<void(OCRWindowTest&)> close;
    } cases[] = {
        {"close", [](OCRWindowTest& t) { t.controller->close(); }},
        {"close button", [](OCRWindowTest& t) { t.window->performClose(); }},
        {"losing key while unpinned",
         [](OCRWindowTest& t) {
             // Losing the key closes an unpinned window only after the settling time that follows
             // presenting, so that time has to pass first.
             t.loop.advance(OCRWindowController::kFocusSettleTime);
             t.window->simulateResignKey();
         }},
        {"Escape while unpinned", [](OCRWindowTest& t) { EXPECT_TRUE(t.view->simulateEscape()); }},
    };
    for (const auto& c : cases) {
        const size_t before = recognitions.size();
        controller->show(imageOfWidth(1));
        answerCapabilities(capabilityCalls.size() - 1, twoLanguages(false));
        ASSERT_EQ(recognitions.size(), before + 1);
        c.close(*this);
        EXPECT_FALSE(window->isVisible()) << c.name;
        // Even the close button merely hides the window. If it were really closed, the next show
        // in this test would have nothing to present.
        EXPECT_FALSE(window->isClosed()) << c.name;
        EXPECT_TRUE(recognitions.back().cancel->load()) << c.name;
        // The recognizer answers after the close. The text must not reach the reset view, where it
        // would turn up with the next image.
        answerText(recognitions.size() - 1, "late");
        EXPECT_EQ(view->text(), "") << c.name;
        EXPECT_EQ(view->status, "") << c.name;
        EXPECT_FALSE(controller->hasImage()) << c.name;
        EXPECT_FALSE(controller->isRecognizing()) << c.name;
        // Retry works on the kept image, and closing has dropped it.
        EXPECT_FALSE(view->states.retryEnabled) << c.name;
    }
    // The hidden window is shown again on the next image.
    showAndRecognize("again");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(view->text(), "again");
}

TEST_F(OCRWindowTest, EmptyAndBlankResults) {
    defaults->set(kOCRAutoCopyKey, true);
    // The blank samples go beyond ASCII: U+3000 is the ideographic space, U+00A0 the no-break
    // space and U+2028 the line separator. A check for ASCII whitespace alone would take the last
    // two samples for text.
    for (const std::string text : {"", " \n\t", "\u3000\u3000", "\u00A0\r\n\u2028"}) {
        showAndRecognize(text);
        EXPECT_EQ(view->status, "No text found. Try selecting another language.");
        EXPECT_FALSE(view->statusIsError);
        EXPECT_FALSE(view->states.copyEnabled);
        // Automatic copying is on and the copy button is pressed as well, so the empty list after
        // the loop covers both ways of copying.
        view->simulateCopy();
    }
    EXPECT_TRUE(copies.empty());
    // A single visible character makes the result count as text. The spaces around it matter for
    // the blank check only: the copy still holds them.
    showAndRecognize("\u3000x\u3000");
    EXPECT_EQ(view->status, "");
    EXPECT_EQ(copies, (std::vector<std::string>{"\u3000x\u3000"}));
}

TEST_F(OCRWindowTest, CopyingAutomaticallyAndByHand) {
    defaults->set(kOCRAutoCopyKey, true);
    showAndRecognize("  text  ");
    EXPECT_EQ(copies, (std::vector<std::string>{"  text  "}));  // untrimmed
    EXPECT_EQ(view->copyTitle, "Copied!");
    view->simulateEdit("edited");
    // The edit takes back "Copied!", because the clipboard no longer holds what the view shows.
    EXPECT_EQ(view->copyTitle, "Copy all");
    view->simulateCopy();
    // Copying by hand takes the text as it stands in the view, including edits, and not the
    // recognized one.
    EXPECT_EQ(copies.back(), "edited");
    EXPECT_EQ(view->copyTitle, "Copied!");

    copySucceeds = false;
    view->simulateEdit("again");
    view->simulateCopy();
    EXPECT_EQ(view->status, "Copy failed. Please try again.");
    EXPECT_TRUE(view->statusIsError);
    EXPECT_EQ(view->copyTitle, "Copy all");
    // An edit clears the failure.
    view->simulateEdit("again!");
    EXPECT_EQ(view->status, "");
}

TEST_F(OCRWindowTest, FailuresShowTheirTextAndLog) {
    LogCapture log;
    // The service's own failures each have a text of their own, while an error from elsewhere,
    // here one of the Vision domain, falls back to the general message.
    struct Case {
        Error error;
        std::string status;
    } cases[] = {
        {OCRService::failureError(OCRService::Failure::imageUnavailable),
         "The original image could not be read. Take another screenshot or import an image and try again."},
        {OCRService::failureError(OCRService::Failure::engineUnavailable),
         "Text recognition is temporarily unavailable. Please try again later."},
        {Error("VNErrorDomain", 3, "failed", nullptr, "NSError"), "Recognition failed. Please try again."},
    };
    for (const auto& c : cases) {
        controller->show(imageOfWidth(1));
        answerCapabilities(capabilityCalls.size() - 1, twoLanguages(false));
        failRecognition(recognitions.size() - 1, c.error);
        EXPECT_EQ(view->status, c.status);
        EXPECT_TRUE(view->statusIsError);
        EXPECT_FALSE(controller->isRecognizing());
        // The image outlives a failure, so the user can try again without a new screenshot.
        EXPECT_TRUE(view->states.retryEnabled);
        EXPECT_EQ(view->text(), "");
    }
    // The log line is made of the error's type, domain and code. Its message "failed" does not
    // appear in the part checked here.
    EXPECT_TRUE(log.contains(
        "[WARN][OCR] screen text recognition failed: type=NSError domain=VNErrorDomain code=3"));
}

TEST_F(OCRWindowTest, RetryReloadsCapabilitiesOnlyWhenNoneWereLoaded) {
    controller->show(imageOfWidth(1));
    // Called directly because answerCapabilities() can only report success.
    capabilityCalls[0].done(std::nullopt,
                            std::make_exception_ptr(ErrorException(Error("VNErrorDomain", 3, "x", nullptr, "NSError"))));
    loop.runUntilIdle();
    EXPECT_EQ(view->status, "Recognition failed. Please try again.");
    // Without capabilities there is no language to use, so the failure ends the request before any
    // recognition is asked for.
    EXPECT_TRUE(recognitions.empty());

    view->simulateRetry();
    // The first load failed, so this retry has to begin with the capabilities again. The later
    // retry finds them loaded and goes straight to the recognizer: requests stay at two while
    // recognitions grow from one to two.
    ASSERT_EQ(capabilityCalls.size(), 2u);
    answerCapabilities(1, twoLanguages(false));
    answerText(0, "one");

    view->simulateRetry();
    EXPECT_EQ(capabilityCalls.size(), 2u);
    ASSERT_EQ(recognitions.size(), 2u);
    EXPECT_EQ(view->text(), "");  // emptied while recognizing
    answerText(1, "two");
    EXPECT_EQ(view->text(), "two");
}

TEST_F(OCRWindowTest, LanguageChoiceAndDefaults) {
    // An earlier choice wins as long as the new capabilities still offer it, with "auto" counting
    // as offered only while supported. Otherwise the named default applies, and "en-US" when there
    // is none. For example "EN-us" differs from the offered "en-US" in case, so it is dropped for
    // the default "de-DE". In the malformed case neither the numeric value nor the string for
    // supportsAuto is usable, which again leaves "en-US".
    struct Case {
        std::string name;
        std::string earlier;  // chosen before the reload
        Json caps;
        std::string selected;
    } cases[] = {
        {"no default", "fr-FR", twoLanguages(false, std::nullopt), "en-US"},
        {"default", "fr-FR", twoLanguages(false, "de-DE"), "de-DE"},
        {"earlier choice still offered", "de-DE", twoLanguages(false, "en-US"), "de-DE"},
        {"auto kept while supported", "auto", twoLanguages(true, "en-US"), "auto"},
        {"auto dropped", "auto", twoLanguages(false, "en-US"), "en-US"},
        {"choice case-sensitive", "EN-us", twoLanguages(false, "de-DE"), "de-DE"},
        {"malformed languages", "fr-FR", Json{{"languages", {{{"value", 1}}}}, {"supportsAuto", "yes"}}, "en-US"},
    };
    for (const auto& c : cases) {
        showAndRecognize("x");  // loads two languages with auto
        {
            // Choose through the pop-up when offered, else force by a capabilities answer.
            auto it = std::find_if(view->languageItems.begin(), view->languageItems.end(),
                                   [&](const OCRLanguageItem& i) { return i.value == c.earlier; });
            // "de-DE" and "auto" are in the pop-up after the load above and can be picked there,
            // which recognizes the same image again in that language. "fr-FR" and "EN-us" are not,
            // so an answer offering just that language, also as its default, puts them in place.
            if (it != view->languageItems.end()) {
                view->simulateChooseLanguage(it - view->languageItems.begin());
                EXPECT_EQ(recognitions.back().language, c.earlier);
                answerText(recognitions.size() - 1, "y");
            } else {
                controller->show(imageOfWidth(1));
                answerCapabilities(capabilityCalls.size() - 1,
                                   Json{{"languages", {{{"value", c.earlier}}}},
                                        {"supportsAuto", false},
                                        {"defaultLanguage", c.earlier}});
                answerText(recognitions.size() - 1, "y");
            }
            // Stops the test if the earlier choice did not take hold, since the reload below would
            // then check a different case from the one named.
            ASSERT_EQ(controller->selectedLanguage(), c.earlier) << c.name;
        }
        controller->show(imageOfWidth(1));
        answerCapabilities(capabilityCalls.size() - 1, c.caps);
        EXPECT_EQ(controller->selectedLanguage(), c.selected) << c.name;
        EXPECT_EQ(recognitions.back().language, c.selected) << c.name;
        answerText(recognitions.size() - 1, "z");
    }
    // Titles: the label, else the value; entries without a value give no item.
    controller->show(imageOfWidth(1));
    answerCapabilities(capabilityCalls.size() - 1,
                       Json{{"languages", {{{"value", "ja-JP"}}, {{"label", "Nothing"}}, {{"value", "ko-KR"}, {"label", "Korean"}}}},
                            {"supportsAuto", false}});
    // Three entries give two items: the one with a label but no value is skipped, as there would
    // be nothing to pass to the recognizer.
    ASSERT_EQ(view->languageItems.size(), 2u);
    EXPECT_EQ(view->languageItems[0].title, "ja-JP");
    EXPECT_EQ(view->languageItems[1].title, "Korean");
}

TEST_F(OCRWindowTest, PinningAndTheCaptureHandOver) {
    // Unpinned: the capture closes and resets the window; cancelling leaves it closed.
    EXPECT_FALSE(controller->suspendForCapture());
    showAndRecognize("text");
    EXPECT_TRUE(controller->suspendForCapture());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(controller->hasImage());
    // The capture already closed and reset the unpinned window, so resuming has nothing to bring
    // back.
    controller->resumeAfterCapture(true);
    EXPECT_FALSE(window->isVisible());

    // Pinned: stays open when another window becomes key, hides during a capture and comes back.
    showAndRecognize("pinned text");
    view->simulatePin();
    EXPECT_TRUE(controller->isPinned());
    EXPECT_TRUE(view->floating);
    EXPECT_TRUE(view->pinButtonOn);
    EXPECT_EQ(view->pinButtonText, "Unpin (close when focus is lost)");
    window->simulateResignKey();
    EXPECT_TRUE(window->isVisible());
    // Suspending a pinned window only hides it. The text stays in the view, unlike in the unpinned
    // case above, where the image was dropped too.
    EXPECT_TRUE(controller->suspendForCapture());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(controller->isSuspendedForCapture());
    EXPECT_EQ(view->text(), "pinned text");
    controller->resumeAfterCapture(true);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(controller->isSuspendedForCapture());

    // A failed capture on a pinned window keeps the text and shows the red status; retry recognizes it again.
    window->simulateResignKey();
    ASSERT_TRUE(controller->suspendForCapture());
    // A failed capture also ends the suspension: the window returns without a call to
    // resumeAfterCapture().
    controller->showCaptureFailed();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(view->text(), "pinned text");
    EXPECT_EQ(view->status, "Unable to capture the selected area. Please try again.");
    EXPECT_TRUE(view->statusIsError);
    EXPECT_TRUE(view->states.retryEnabled);
    // The failed capture brought no new image, so retry recognizes the one kept from before, in
    // the "en-US" chosen then.
    view->simulateRetry();
    EXPECT_EQ(recognitions.back().language, "en-US");

    // Unpinning brings back the normal level and closing on focus loss.
    answerText(recognitions.size() - 1, "t");
    view->simulatePin();
    EXPECT_FALSE(view->floating);
    EXPECT_EQ(view->pinButtonText, "Pin and keep open");
    // The failed capture presented the window again, so its settling time has to run out before a
    // loss of key can close it.
    loop.advance(OCRWindowController::kFocusSettleTime);
    window->simulateResignKey();
    EXPECT_FALSE(window->isVisible());
}

// A pinned window keeps its (edited) text on Escape, as it does when it loses the key.
TEST_F(OCRWindowTest, EscapeClosesOnlyAnUnpinnedWindow) {
    showAndRecognize("text");
    view->simulatePin();
    view->simulateEdit("text, edited");
    // The result tells whether Escape closed the window. It is false here for the pin, and false
    // again at the end because the window is already hidden.
    EXPECT_FALSE(view->simulateEscape());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(view->text(), "text, edited");
    EXPECT_TRUE(controller->hasImage());
    view->simulatePin();
    EXPECT_TRUE(view->simulateEscape());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(view->text(), "");
    EXPECT_FALSE(controller->hasImage());
    EXPECT_FALSE(view->simulateEscape());  // nothing left to close
}

// Unlike the pinned case there is no earlier image, so the window opens just to show the message,
// with nothing to retry or copy.
TEST_F(OCRWindowTest, FailedCaptureOnAClosedWindow) {
    controller->showCaptureFailed();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(view->status, "Unable to capture the selected area. Please try again.");
    EXPECT_FALSE(view->states.retryEnabled);
    EXPECT_FALSE(view->states.copyEnabled);
}

TEST_F(OCRWindowTest, BroadcastsAutoCopyAndUndo) {
    showAndRecognize("abc");
    // Undo and redo reach the text view only while it has the focus, so the test has to grant it
    // first.
    view->focused = true;
    view->simulateEdit("abcd");

    // Posted on another thread; handled on the main loop.
    std::thread([&] { notifications->post("QiroBroadcastNative", Json{{"event", "undo"}, {"args", Json::array()}}); })
        .join();
    // join() proves only that the post was made. The text changes when the main loop handles it,
    // not on the posting thread.
    EXPECT_EQ(view->text(), "abcd");
    loop.runUntilIdle();
    EXPECT_EQ(view->text(), "abc");
    notifications->post("QiroBroadcastNative", Json{{"event", "redo"}});
    loop.runUntilIdle();
    EXPECT_EQ(view->text(), "abcd");

    // Not while the text view lacks focus, the window is not key, or a recognition runs.
    view->focused = false;
    notifications->post("QiroBroadcastNative", Json{{"event", "undo"}});
    loop.runUntilIdle();
    EXPECT_EQ(view->text(), "abcd");
    view->focused = true;
    // Retry empties the text and leaves a recognition running. The undo that follows must not
    // bring the old text back into the view.
    view->simulateRetry();
    notifications->post("QiroBroadcastNative", Json{{"event", "undo"}});
    loop.runUntilIdle();
    EXPECT_EQ(view->text(), "");

    // Switching automatic copying on: the window stores it and broadcasts; the echo ticks the box from the store.
    view->simulateToggleAutoCopy();
    EXPECT_EQ(defaults->boolean(kOCRAutoCopyKey), true);
    ASSERT_EQ(events->events().size(), 1u);
    EXPECT_EQ(events->events()[0].event, "ocr_auto_copy_changed");
    EXPECT_EQ(events->events()[0].args, Json::array({true}));
    EXPECT_EQ(events->events()[0].configs, (Json{{"win_id", "__native__"}}));
    // A settings page switching it off.
    setOCRAutoCopy(false, *defaults, *events);
    notifications->post("QiroBroadcastNative", Json{{"event", "ocr_auto_copy_changed"}, {"args", {false}}});
    loop.runUntilIdle();
    EXPECT_FALSE(view->autoCopyChecked);
    notifications->post("QiroBroadcastNative", Json{{"args", {true}}});  // no event: ignored
    loop.runUntilIdle();
}

TEST_F(OCRWindowTest, ADestroyedControllerStopsObservingAndCancels) {
    controller->show(imageOfWidth(1));
    answerCapabilities(0, twoLanguages(false));
    // Copied so that the flag can be read without going through the controller, which is about to
    // go.
    auto flag = recognitions[0].cancel;
    std::weak_ptr<OCRWindowController> weak = controller;
    controller.reset();
    // The fixture still holds the callbacks of both requests. That the controller is gone all the
    // same shows that neither they nor the notification observer own it.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(flag->load());
    // Both the broadcast and the late answer now arrive for a controller that no longer exists,
    // and have to pass without reaching it.
    notifications->post("QiroBroadcastNative", Json{{"event", "undo"}});
    answerText(0, "late");
    loop.runUntilIdle();
}

// As the capture's overlay gives the focus back, a window manager may activate another window of the host just
// after the OCR window was presented, and back and forth: a loss of key while the focus settles neither closes the
// window nor drops its text, and the window asks for the key again once the focus has settled. A loss of key after
// that is the person leaving it, and closes it.
TEST_F(OCRWindowTest, LossOfKeyWhileTheFocusSettlesAfterPresentingKeepsTheWindow) {
    const struct {
        std::string name;
        std::function<void(OCRWindowTest&)> present;
    } presentations[] = {
        {"an image", [](OCRWindowTest& t) { t.controller->show(imageOfWidth(10)); }},
        {"a failed capture", [](OCRWindowTest& t) { t.controller->showCaptureFailed(); }},
    };
    for (const auto& p : presentations) {
        SCOPED_TRACE(p.name);
        p.present(*this);
        ASSERT_TRUE(window->isKeyWindow());
        window->simulateResignKey();
        window->simulateBecomeKey();
        window->simulateResignKey();
        EXPECT_TRUE(window->isVisible());
        // Only the shown image starts a recognition; the failed capture skips this block. Its text
        // must arrive although the window is without the key at this moment.
        if (!recognitions.empty() && controller->isRecognizing()) {
            answerCapabilities(capabilityCalls.size() - 1, twoLanguages(false));
            answerText(recognitions.size() - 1, "kept");
            EXPECT_EQ(view->text(), "kept");
        }
        loop.advance(OCRWindowController::kFocusSettleTime);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->isKeyWindow()) << "the key asked for again once the focus settled";
        // Asking for the key again does not start another settling time: this loss closes the
        // window at once, with no further advance of the clock.
        window->simulateResignKey();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(view->text(), "");
    }

    // A window that kept the key through the settling time is not presented again; a later loss closes it.
    showAndRecognize("text");
    // Counts how often the window was brought to the front. An unchanged number after the settling
    // time means the second request for the key is made only when the key was lost.
    const int fronts = window->frontCount();
    loop.advance(OCRWindowController::kFocusSettleTime);
    EXPECT_EQ(window->frontCount(), fronts);
    window->simulateResignKey();
    EXPECT_FALSE(window->isVisible());
}
