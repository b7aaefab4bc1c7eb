/*
 * Checks how failures to reach the data folder become log lines and alerts. A report logs at once
 * and leaves the alert to the main loop, where it can be held back by an alert still open or by
 * one shown for the same folder and operation less than 8 seconds ago. The tests move the loop's
 * clock by hand and answer alerts by their index in the headless presenter's list. An alert left
 * unanswered blocks the next one, so the throttling tests answer first.
 */
#include "foundation/DataDirAccessAlertPresenter.h"

#include "foundation/AppCoordinatorAccess.h"
#include "foundation/LocalizationService.h"
#include "platform/headless/HeadlessDialogs.h"
#include "support/LogCapture.h"
#include "support/RecordingAppCoordinator.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

class DataDirAlertTest : public ::testing::Test {
protected:
    DataDirAlertTest() : scoped(loop) {
        // The folder is asked for through a callback, so a test can move it by assigning `dataDir`
        // after the presenter is built.
        presenter = std::make_shared<DataDirAccessAlertPresenter>(
            [this] { return dataDir; }, alerts, [this](std::string_view key) { return strings.t(key); }, &loop);
    }
    // Runs the loop until idle, so an alert that is due has been shown by the time this returns.
    void report(DataDirAccessOperation op, const std::string& file = "/d/Qiro.data/captures/t/capture.png") {
        presenter->reportAccessFailure(op, file, Error("POSIX", 13, "Permission denied"));
        loop.runUntilIdle();
    }
    MainLoop loop;
    ScopedMainLoop scoped;
    test::LogCapture logs;
    std::filesystem::path dataDir = "/d/Qiro.data";
    // Pins the language, so the expected texts don't depend on the machine.
    LocalizationService strings{[] { return std::optional<Json>("en"); }};
    std::shared_ptr<HeadlessAlertPresenter> alerts = std::make_shared<HeadlessAlertPresenter>();
    std::shared_ptr<DataDirAccessAlertPresenter> presenter;
};

TEST_F(DataDirAlertTest, LogsAtOnceAndShowsOnTheMainLoop) {
    presenter->reportAccessFailure(DataDirAccessOperation::write, "/d/Qiro.data/presets/x/data.json",
                                   Error("POSIX", 28, "No space left on device"));
    EXPECT_TRUE(logs.contains(
        "[WARN][DataDirAccess] write failed path=/d/Qiro.data/presets/x/data.json: No space left on device"));
    EXPECT_TRUE(alerts->shown.empty());
    loop.runUntilIdle();
    ASSERT_EQ(alerts->shown.size(), 1u);
    // The file's path is not part of the key: failures on different files of one folder share a
    // throttle.
    EXPECT_EQ(presenter->throttleKey(DataDirAccessOperation::write), "/d/Qiro.data|write");
}

TEST_F(DataDirAlertTest, ThrottlePerFolderAndOperation) {
    report(DataDirAccessOperation::read);
    // Answered at once, so that in the loop below the time window alone can hold alerts back.
    alerts->answer(0, 0);
    for (int i = 0; i < 9; ++i) {
        loop.advance(seconds(0.5));
        report(DataDirAccessOperation::read);
    }
    EXPECT_EQ(alerts->shown.size(), 1u) << "ten reads within 8 s";
    report(DataDirAccessOperation::delete_);
    EXPECT_EQ(alerts->shown.size(), 2u) << "another operation is another key";
    alerts->answer(1, 0);
    // The loop stopped at 9 x 0.5 = 4.5 s, and 3.5 more make 8. The last suppressed read was just
    // 3.5 s ago, so the window counts from the alert shown, not from the latest report, and is
    // over at exactly 8 s.
    loop.advance(seconds(3.5));  // exactly 8 s after the first read alert
    report(DataDirAccessOperation::read);
    EXPECT_EQ(alerts->shown.size(), 3u);
    alerts->answer(2, 0);
    dataDir = "/elsewhere/Qiro.data";
    report(DataDirAccessOperation::read);
    EXPECT_EQ(alerts->shown.size(), 4u) << "a moved data folder starts fresh keys";
}

TEST_F(DataDirAlertTest, AnOpenAlertIsNeverStacked) {
    report(DataDirAccessOperation::write);
    // Well past the 8 s window, so the open alert is the sole reason for the next one to be held
    // back.
    loop.advance(seconds(20));
    report(DataDirAccessOperation::write);
    EXPECT_EQ(alerts->shown.size(), 1u);
    alerts->answer(0, 0);
    // Shown without further waiting: the report suppressed while the alert was open did not start
    // a window of its own.
    report(DataDirAccessOperation::write);
    EXPECT_EQ(alerts->shown.size(), 2u);
}

TEST_F(DataDirAlertTest, EnglishTexts) {
    // The path contains placeholders itself, to prove that inserted text is not filled in a second
    // time.
    report(DataDirAccessOperation::read, "/d/Qiro.data/{2}/{0}.png");
    ASSERT_EQ(alerts->shown.size(), 1u);
    const auto& r = alerts->shown[0].request;
    EXPECT_EQ(r.style, AlertStyle::warning);
    EXPECT_EQ(r.messageText, "Data directory unavailable");
    EXPECT_EQ(r.informativeText,
              "Qiro cannot access the current data directory. It may have been deleted, replaced by a file with the "
              "same name, or lost read/write permission. Please choose the data directory again in Settings.\n\n"
              "Operation: Read\nPath: /d/Qiro.data/{2}/{0}.png\nError: Permission denied");
    EXPECT_EQ(r.buttons, (std::vector<std::string>{"OK", "Settings"}));
}

TEST_F(DataDirAlertTest, FallbackTextsWhenNoLanguageHasThem) {
    // The lookup returns the key itself, which stands for a missing text. No alert presenter is
    // needed, as texts are composed but not shown.
    DataDirAccessAlertPresenter bare([] { return std::filesystem::path("/d"); }, nullptr,
                                     [](std::string_view key) { return std::string(key); }, &loop);
    const auto texts = bare.composeTexts(DataDirAccessOperation::move, "/d/x", Error("POSIX", 2, "gone"));
    EXPECT_EQ(texts.title, "Data directory unavailable");
    EXPECT_EQ(texts.settingsButton, "Settings");
    EXPECT_NE(texts.detail.find("Settings.\n\nOperation: move\nPath: /d/x\nError: gone"), std::string::npos);
    // The {1} put in for {0} stays as it is, {3} has no value and is kept, and so is the unclosed
    // brace.
    EXPECT_EQ(DataDirAccessAlertPresenter::fillPlaceholders("{0}-{1}-{2}-{3}-{", "{1}", "b", "c"), "{1}-b-c-{3}-{");
}

TEST_F(DataDirAlertTest, SettingsButtonOpensTheSettings) {
    auto coordinator = std::make_shared<test::RecordingAppCoordinator>();
    AppCoordinatorAccess::setCurrent(coordinator);
    report(DataDirAccessOperation::read);
    // The second number is the button's place in the request: 0 is OK, 1 is Settings.
    alerts->answer(0, 0);
    EXPECT_EQ(coordinator->settingsShown, 0);
    // Lets the throttle window pass, or the next read would show no alert to answer.
    loop.advance(seconds(8));
    report(DataDirAccessOperation::read);
    alerts->answer(1, 1);
    EXPECT_EQ(coordinator->settingsShown, 1);
    // The current coordinator outlives this test's objects, so it is cleared here, which also sets
    // up the case without one.
    AppCoordinatorAccess::setCurrent({});
    loop.advance(seconds(8));
    report(DataDirAccessOperation::read);
    alerts->answer(2, 1);  // no coordinator: nothing happens
    EXPECT_EQ(coordinator->settingsShown, 1);
}

TEST_F(DataDirAlertTest, PresenterGoneBeforeTheMainLoopRuns) {
    presenter->reportAccessFailure(DataDirAccessOperation::read, "/d/Qiro.data/x", Error("POSIX", 5, "I/O error"));
    // The alert is already queued on the loop; the queued work has to cope with the presenter
    // being gone.
    presenter.reset();
    loop.runUntilIdle();
    EXPECT_TRUE(alerts->shown.empty());
}

}  // namespace
}  // namespace qiro
