/*
 * Drives capture button presses through ExportHarness and checks the answer, the exported files,
 * the clipboard copies and the log lines. A pressing test first sets the export location, settings
 * or failure scripts on its own harness, then calls press, which moves the loop by hand past the
 * preview's timers. A successful press answers an object with saved_path, open_dir and
 * close_window, and a failed one answers nullopt. The render goes through a temporary file, so the
 * tests also look into the temporary folder afterwards. Two further tests check how settings are
 * read, without a press.
 */
#include "capture/ExportFixture.h"

namespace qiro::test {
namespace {

namespace fs = std::filesystem;

// An empty answer can mean a failed press or a callback that never ran; calls tells the two apart.
struct Press {
    int calls = 0;
    std::optional<Json> answer;
};

// The result is shared with the callback, so a callback that runs after this function has returned
// still writes to live memory. The caller gets a copy.
Press press(ExportHarness& h, const std::string& id, const Json& cfg) {
    auto result = std::make_shared<Press>();
    h.buttons->runButtonAction(id, cfg, [result](std::optional<Json> answer) {
        ++result->calls;
        result->answer = std::move(answer);
    });
    h.loop.runUntilIdle();
    // The first run takes the press up to the preview; the clock then passes both the ready
    // time-out and the snapshot delay, and the next run handles what those timers queued.
    h.loop.advance(PreviewWebViewController::readyTimeout + PreviewWebViewController::snapshotDelay);
    h.loop.runUntilIdle();
    return *result;
}

TEST(ButtonAction, SettingKeyAndSwitches) {
    EXPECT_EQ(CaptureButtonAction::settingKey("copy"), "copy_button_actions");
    // Kinds compare by exact case: "Copy" is not "copy" and falls to the save setting.
    EXPECT_EQ(CaptureButtonAction::settingKey("Copy"), "save_button_actions");
    EXPECT_EQ(CaptureButtonAction::settingKey("save"), "save_button_actions");
    // Only a JSON true turns a switch on, so the number 1 and the string "yes" both read as off.
    const Json cfg = {{"copy_to_clipboard", 1}, {"save_to_disk", true}, {"open_dir", "yes"}};
    const auto c = ButtonActionConfig::from(&cfg);
    EXPECT_FALSE(c.copyToClipboard);
    EXPECT_TRUE(c.saveToDisk);
    EXPECT_FALSE(c.openDir);
    const Json notObject = Json::array();
    EXPECT_FALSE(ButtonActionConfig::from(&notObject).saveToDisk);
}

TEST(ButtonAction, CompressOptionsTable) {
    struct Row {
        bool compress;
        std::optional<Json> setting;
        EncodeFormat format;
        int level;
    };
    // Without compress the setting is ignored. Otherwise format and level fall back separately:
    // gif becomes png but keeps level 8, 2.5 is not whole and gives 5, and 50 is cut to 10.
    const Row rows[] = {
        {false, Json{{"format", "webp"}, {"level", 9}}, EncodeFormat::png, 5},
        {true, Json{{"format", "webp"}, {"level", 9}}, EncodeFormat::webp, 9},
        {true, Json{{"format", "gif"}, {"level", 8}}, EncodeFormat::png, 8},
        {true, Json{{"format", "jpeg"}, {"level", 2.5}}, EncodeFormat::jpeg, 5},
        {true, Json{{"level", 50}}, EncodeFormat::png, 10},
        {true, Json("png"), EncodeFormat::png, 5},
        {true, std::nullopt, EncodeFormat::png, 5},
    };
    for (const auto& row : rows) {
        ExportHarness h;
        if (row.setting) h.settings->set("compress_options", *row.setting);
        const auto options = renderOptionsFor(true, row.compress, *h.settings);
        EXPECT_TRUE(options.saveToTemp);
        EXPECT_EQ(options.format, row.format);
        EXPECT_EQ(options.level, row.level);
    }
}

TEST(ButtonAction, OnlyPageFlagsAnswerWithoutRendering) {
    // Task "t" is never created, so an answer here shows that these two flags need neither the
    // task's files nor a preview.
    ExportHarness h;
    auto r = press(h, "t", Json{{"open_dir", true}, {"close_window", true}});
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.answer, (Json{{"saved_path", nullptr}, {"open_dir", true}, {"close_window", true}}));
    EXPECT_TRUE(h.previews.empty());
}

TEST(ButtonAction, CopyAndSaveExportTheRenderAndDeleteTheTemporaryFile) {
    ExportHarness h;
    LogCapture logs;
    const auto id = h.makeTask("t");
    const auto exports = h.dir.path() / "out" / "nested";  // created on demand
    h.exportLocation = exports.string();
    h.settings->set("compress_options", Json{{"format", "gif"}, {"level", 3}});
    auto r = press(h, id,
                   Json{{"copy_to_clipboard", true},
                        {"save_to_disk", true},
                        {"close_window", true},
                        {"compress_or_convert", true}});
    ASSERT_EQ(r.calls, 1);
    ASSERT_TRUE(r.answer);
    const auto files = h.filesIn(exports);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ((*r.answer)["saved_path"], (exports / files[0]).string());
    EXPECT_EQ((*r.answer)["open_dir"], false);
    EXPECT_EQ((*r.answer)["close_window"], true);
    EXPECT_EQ(fs::path(files[0]).extension(), ".png");
    EXPECT_EQ(h.codec->properties(exports / files[0])->mime, "image/png");
    ASSERT_EQ(h.clipboardCopies.size(), 1u);
    // The clipboard receives the temporary render, not the exported file, and the next check shows
    // that this file is gone once the press has answered.
    EXPECT_EQ(fs::path(h.clipboardCopies[0]).parent_path(), h.paths->tmpDir());
    EXPECT_TRUE(h.filesIn(h.paths->tmpDir()).empty());
    EXPECT_TRUE(logs.contains("[DEBUG][ButtonAction] saved -> " + (exports / files[0]).string()));
    EXPECT_EQ(h.accessed, std::vector<std::string>{exports.string()});
}

TEST(ButtonAction, ExportNameThatExistsDrawsANewNumber) {
    ExportHarness h;
    const auto id = h.makeTask("t");
    const auto exports = h.dir.path() / "out";
    fs::create_directories(exports);
    h.exportLocation = exports.string();
    // The stamp comes from the harness clock, so the test can foretell the export name.
    const std::string stamp = formatLocalTime(h.clock->epochMillis(), "yyyyMMdd_HHmmss");
    writeWholeFile(exports / ("Qiro_" + stamp + ".00042.png"), "keep me");
    // Number 42 leads to the existing 00042 file, so the export must draw again and take 00043
    // without overwriting "keep me".
    h.randoms = {42, 43};  // two export draws (the temporary takes its plain name)
    auto r = press(h, id, Json{{"save_to_disk", true}});
    ASSERT_TRUE(r.answer);
    EXPECT_EQ((*r.answer)["saved_path"], (exports / ("Qiro_" + stamp + ".00043.png")).string());
    EXPECT_EQ(*readWholeFile(exports / ("Qiro_" + stamp + ".00042.png")), "keep me");
}

TEST(ButtonAction, FailuresAnswerNullAndLeaveNoTemporaryFile) {
    struct Row {
        const char* name;
        Json cfg;
        bool clipboardOk;
        std::optional<std::string> exportFolder;
        bool breakRender;
        const char* line;
        size_t exported;
    };
    // A failed clipboard copy makes the whole answer null but does not stop the save, so the first
    // row still expects one exported file. The render row has no line here because its message is
    // checked separately below.
    const Row rows[] = {
        {"clipboard fails, save succeeds", Json{{"copy_to_clipboard", true}, {"save_to_disk", true}}, false, "out",
         false, "[WARN][ButtonAction] copy to clipboard failed", 1},
        {"clipboard fails, no save", Json{{"copy_to_clipboard", true}}, false, std::nullopt, false,
         "[WARN][ButtonAction] copy to clipboard failed", 0},
        {"save with an empty export path", Json{{"save_to_disk", true}}, true, "", false,
         "[WARN][ButtonAction] no export_location configured", 0},
        {"save without an export path", Json{{"save_to_disk", true}}, true, std::nullopt, false,
         "[WARN][ButtonAction] no export_location configured", 0},
        {"render fails", Json{{"save_to_disk", true}}, true, "out", true, nullptr, 0},
    };
    for (const auto& row : rows) {
        ExportHarness h;
        LogCapture logs;
        const auto id = h.makeTask("t");
        h.clipboardAnswer = row.clipboardOk;
        const auto out = h.dir.path() / "out";
        // Three cases: nullopt leaves the location as the harness starts it, "" configures an
        // empty path, and other text selects the out folder.
        if (row.exportFolder) h.exportLocation = row.exportFolder->empty() ? "" : out.string();
        if (row.breakRender) h.snapshotScript = std::pair{std::nullopt, Error("WebKit", 1, "gone")};
        auto r = press(h, id, row.cfg);
        EXPECT_EQ(r.calls, 1) << row.name;
        EXPECT_EQ(r.answer, std::nullopt) << row.name;
        if (row.line) {
            EXPECT_TRUE(logs.contains(row.line)) << row.name;
        }
        if (row.breakRender) {
            EXPECT_TRUE(logs.contains("[WARN][ButtonAction] save failed: gone")) << row.name;
        }
        EXPECT_EQ(h.filesIn(out).size(), row.exported) << row.name;
        EXPECT_TRUE(h.filesIn(h.paths->tmpDir()).empty()) << row.name;
    }
}

}  // namespace
}  // namespace qiro::test
