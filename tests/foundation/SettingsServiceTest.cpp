/*
 * Checks a settings store that lays a JSON file over built-in defaults, using its public calls and
 * a real file in a temporary folder. A test puts raw text into the file or lets the service write
 * it, then looks at what the service returns, what the file holds and which key lists reached the
 * recording event sink. Reads must leave the file alone and announce nothing, while a write
 * announces its keys even when it fails. Stored values come before defaults, and a typed read uses
 * the caller's fallback only after both.
 */
#include "core/FileIO.h"
#include "foundation/SettingsService.h"
#include "support/LogCapture.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace qiro;
namespace fs = std::filesystem;

namespace {

// Member order matters: settings is built from tmp and events, so both must be declared above it.
// Destruction runs the other way, so the folder outlives the service that uses it.
struct Fixture {
    test::TempDir tmp;
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    SettingsService settings{tmp.path(), events};
    // Must match the path the service itself uses. If the two drift apart, store() fills a file
    // that nobody reads, and the check that reading creates no file passes without meaning
    // anything.
    fs::path file() const { return tmp / "_qo_settings/dict/settings.json"; }
    // Writes past the service, so nothing is announced and the text need not be valid JSON.
    void store(const std::string& text) { writeWholeFile(file(), text); }

    // The key lists announced so far.
    std::vector<Json> announced() const {
        // Checks the envelope of each event while collecting, so a test that calls this also
        // verifies event name, configs and target. The checks are EXPECT because ASSERT cannot be
        // used in a function that returns a value.
        std::vector<Json> out;
        for (const auto& e : events->events()) {
            EXPECT_EQ(e.event, "settings_updated");
            EXPECT_EQ(e.configs, (Json{{"win_id", "__native__"}}));
            EXPECT_EQ(e.targetWinId, std::nullopt);
            out.push_back(e.args.at(0));
        }
        return out;
    }
};

std::vector<std::string> names(const Json& hotkeys) {
    std::vector<std::string> out;
    for (const auto& e : hotkeys) {
        const auto it = e.find("name");
        out.push_back(it != e.end() && it->is_string() ? it->get<std::string>() : "<none>");
    }
    return out;
}

// Order counts: the lists are compared element by element, and the merge test expects the defaults
// to follow the stored entries in this order.
const std::vector<std::string> kDefaultHotkeyNames = {
    "capture_all_in_one", "capture_screen", "capture_window", "capture_area",  "capture_ocr",
    "open_from_clipboard", "open_from_file", "reopen_closed_capture", "show_toolbar", "open_history",
    "copy", "save", "pin_to_top", "crop_shadow"};

}  // namespace

TEST(SettingsService, DefaultsWithoutASettingsFile) {
    Fixture f;
    // Written out in full instead of being taken from the service, so that a changed default fails
    // here.
    const Json expected = Json::parse(R"({
        "locale": "zh", "theme": "system", "accent_color": "blue", "base_data_dir": "", "export_location": "",
        "close_current_editor_when_capture_from_editor_menu": true, "hide_dock_icon": false,
        "use_small_toolbar": false, "auto_delete_history_before_days": 30, "history_only_copied_or_saved": false,
        "show_toolbar_on_startup": true, "save_to_clipboard_after_capture": false, "open_editor_after_capture": true,
        "auto_update": true, "keep_cursor_in_screenshots": false, "play_sound_when_capture": true,
        "editor_auto_add_border": false, "editor_auto_border_color": "#999999", "auto_hide_docker_icon": false,
        "default_mark_color": "#ff45b5", "show_logo": true, "auto_crop_shadow": false,
        "hotkeys": [
            {"name": "capture_all_in_one", "key": "Ctrl+Shift+1"}, {"name": "capture_screen", "key": "Ctrl+Shift+2"},
            {"name": "capture_window", "key": "Ctrl+Shift+3"}, {"name": "capture_area", "key": "Ctrl+Shift+4"},
            {"name": "capture_ocr", "key": ""}, {"name": "open_from_clipboard", "key": ""},
            {"name": "open_from_file", "key": ""}, {"name": "reopen_closed_capture", "key": ""},
            {"name": "show_toolbar", "key": ""}, {"name": "open_history", "key": ""},
            {"name": "copy", "key": "Shift+CommandOrControl+C"}, {"name": "save", "key": "CommandOrControl+S"},
            {"name": "pin_to_top", "key": "CommandOrControl+T"}, {"name": "crop_shadow", "key": ""}],
        "copy_button_actions": {"copy_to_clipboard": true, "save_to_disk": false, "open_dir": false,
                                "close_window": false, "compress_or_convert": false},
        "save_button_actions": {"copy_to_clipboard": true, "save_to_disk": true, "open_dir": true,
                                "close_window": true, "compress_or_convert": false},
        "compress_options": {"level": 5, "format": "png"},
        "arrow_default_sub_type": "thin_arrow", "line_default_sub_type": "", "rectangle_default_sub_type": "",
        "ellipse_default_sub_type": "", "annotation_default_sub_type": "classic", "annotation_handwritten_font": ""
    })");
    // Guards the literal itself: a key typed twice would collapse into one and change the count.
    // The next test builds its 33 on this number.
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(SettingsService::defaults(), expected);
    EXPECT_EQ(f.settings.getAll(), expected);
    EXPECT_EQ(names(SettingsService::defaultHotkeys()), kDefaultHotkeyNames);

    EXPECT_EQ(f.settings.get("locale"), Json("zh"));
    // JSON equality treats 30 and 30.0 as the same number, so the comparison above cannot tell an
    // integer from a float.
    EXPECT_TRUE(f.settings.get("auto_delete_history_before_days")->is_number_integer());
    EXPECT_TRUE(f.settings.get("compress_options")->at("level").is_number_integer());
    // Without a stored value or a default the result is empty, which differs from the JSON null
    // that a stored null gives.
    EXPECT_EQ(f.settings.get("last_dir_path"), std::nullopt);
    EXPECT_FALSE(fs::exists(f.file()));  // reading creates no file
    EXPECT_TRUE(f.announced().empty());
}

TEST(SettingsService, StoredValuesWinAsStoredNullIncluded) {
    Fixture f;
    f.store(R"({"locale": "en", "theme": null, "play_sound_when_capture": "yes", "last_dir_path": "/x"})");
    EXPECT_EQ(f.settings.get("locale"), Json("en"));
    EXPECT_EQ(f.settings.get("theme"), Json(nullptr));  // not replaced by the default
    // The untyped read does not compare the stored type with the default's. Only getBool, getInt
    // and getString do such checks.
    EXPECT_EQ(f.settings.get("play_sound_when_capture"), Json("yes"));
    EXPECT_EQ(f.settings.get("last_dir_path"), Json("/x"));

    const Json all = f.settings.getAll();
    EXPECT_EQ(all.size(), 33u);  // the 32 defaults and the stored key without a default
    EXPECT_EQ(all["theme"], Json(nullptr));
    EXPECT_EQ(all["last_dir_path"], "/x");
    EXPECT_EQ(all["accent_color"], "blue");
}

// A typed read first picks the stored value, or the default if none is stored, and then checks its
// type. On a mismatch the caller's fallback is returned, not the default: "yes" with fallback
// false gives false although the default is true.
TEST(SettingsService, TypedReadsFallBackOnTheWrongType) {
    Fixture f;
    // The number under "big" is 2^64 - 1, which does not fit a signed 64-bit integer.
    f.store(R"({"play_sound_when_capture": "yes", "show_logo": 0, "auto_update": 1, "hide_dock_icon": 2,
                "auto_delete_history_before_days": 7.0, "compress_options": 5.5, "theme": 3, "locale": "en",
                "open_editor_after_capture": null, "big": 18446744073709551615})");
    struct BoolCase { const char* key; bool fallback; bool expected; };
    const BoolCase bools[] = {
        {"play_sound_when_capture", true, true}, {"play_sound_when_capture", false, false},  // text: fallback
        {"show_logo", true, false},  {"auto_update", false, true},                             // 0 and 1 count
        {"hide_dock_icon", true, true},                                                        // 2 does not
        {"open_editor_after_capture", false, false},                                           // null: fallback
        {"keep_cursor_in_screenshots", true, false},                                           // default
        {"no_such_key", true, true},
    };
    for (const auto& c : bools) EXPECT_EQ(f.settings.getBool(c.key, c.fallback), c.expected) << c.key;

    // A float with a whole value counts as an integer, so 7.0 reads as 7, while the 5.5 below has
    // no integer value and gives the fallback.
    EXPECT_EQ(f.settings.getInt("auto_delete_history_before_days", 30), 7);
    EXPECT_EQ(f.settings.getInt("compress_options", -1), -1);
    EXPECT_EQ(f.settings.getInt("locale", -1), -1);
    EXPECT_EQ(f.settings.getInt("big", -1), -1);  // out of range
    EXPECT_EQ(f.settings.getString("theme", "system"), "system");
    EXPECT_EQ(f.settings.getString("locale", "zh"), "en");
    EXPECT_EQ(f.settings.getString("accent_color", "?"), "blue");
}

TEST(SettingsService, WritesAnnounceTheirKeys) {
    Fixture f;
    EXPECT_TRUE(f.settings.set("theme", "dark"));
    EXPECT_TRUE(f.settings.set("theme", "dark"));  // unchanged still announces
    // One patch makes one event listing both keys, not one event for each key.
    EXPECT_TRUE(f.settings.update(Json{{"locale", "en"}, {"show_logo", false}}));
    EXPECT_TRUE(f.settings.update(Json::object()));
    EXPECT_EQ(f.announced(), (std::vector<Json>{Json::array({"theme"}), Json::array({"theme"}),
                                                Json::array({"locale", "show_logo"}), Json::array()}));
    // The update kept the theme set earlier, and no defaults were copied into the file: it holds
    // only keys that were written.
    EXPECT_EQ(Json::parse(*readWholeFile(f.file())), (Json{{"locale", "en"}, {"show_logo", false}, {"theme", "dark"}}));

    // An empty patch on a missing file still writes it.
    Fixture g;
    g.settings.update(Json::object());
    EXPECT_EQ(Json::parse(*readWholeFile(g.file())), Json::object());
}

TEST(SettingsService, FailedWritesAreStillAnnounced) {
    Fixture f;
    // With a plain file in place of the folder, settings.json cannot be created. Unlike removed
    // permissions, this also stops a privileged user.
    fs::remove_all(f.tmp / "_qo_settings/dict");
    writeWholeFile(f.tmp / "_qo_settings/dict", "a file where the store folder belongs");
    test::LogCapture log;
    EXPECT_FALSE(f.settings.set("theme", "dark"));
    EXPECT_FALSE(f.settings.update(Json{{"locale", "en"}}));
    EXPECT_TRUE(log.containsSubstring("[ERROR][JsonDictDb] write failed settings.json: "));
    EXPECT_EQ(f.announced(), (std::vector<Json>{Json::array({"theme"}), Json::array({"locale"})}));
    // The value that failed to reach the disk is not served from memory either: the read gives the
    // default, not "dark".
    EXPECT_EQ(f.settings.get("theme"), Json("system"));
}

TEST(SettingsService, BadSettingsFileReadsAsDefaultsAndIsKeptAside) {
    Fixture f;
    f.store("{ not json");
    EXPECT_EQ(f.settings.get("locale"), Json("zh"));
    EXPECT_EQ(f.settings.getAll(), SettingsService::defaults());
    // The unreadable text contributes nothing to the new file, which starts over with just this
    // key.
    f.settings.set("locale", "en");
    EXPECT_EQ(Json::parse(*readWholeFile(f.file())), (Json{{"locale", "en"}}));
    // Two reads and a write have met the bad file by now, yet one copy is expected, not one for
    // each access.
    int asides = 0;
    for (const auto& e : fs::directory_iterator(f.file().parent_path())) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (e.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) {
            ++asides;
            EXPECT_EQ(readWholeFile(e.path()), "{ not json");
        }
    }
    EXPECT_EQ(asides, 1);
}

TEST(SettingsService, AFileNestedAsDeepAsEarlierBuildsWroteKeepsEveryKey) {
    // The file is one level, the value 511 more: the deepest settings file the store has ever written.
    Fixture f;
    const std::string deep = std::string(511, '[') + std::string(511, ']');
    f.store(R"({"base_data_dir": "/data/qiro", "page_state": )" + deep + "}");
    EXPECT_EQ(f.settings.get("base_data_dir"), Json("/data/qiro"));
    // The write must carry the other keys over. If the file were refused for its depth, it would
    // be treated like broken text and come back holding only the locale.
    ASSERT_TRUE(f.settings.set("locale", "en"));
    EXPECT_EQ(f.settings.get("base_data_dir"), Json("/data/qiro"));
    EXPECT_EQ(f.settings.get("locale"), Json("en"));
    EXPECT_TRUE(f.settings.get("page_state")->is_array());
    // One entry in the folder means that no copy was set aside, so the file was accepted as valid.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.file().parent_path()), fs::directory_iterator()), 1);
}

// Stored hotkeys come first in their stored order, followed by each default whose name no stored
// entry has. Anything other than an array made up of objects is ignored as a whole, leaving the
// defaults alone. Only getAll merges; get and the file keep the stored value.
TEST(SettingsService, HotkeysAreMergedOverTheDefaultsInGetAll) {
    struct Case { std::string stored; std::vector<std::string> expectedNames; };
    std::vector<std::string> areaFirst = {"capture_area"};
    for (const auto& n : kDefaultHotkeyNames)
        if (n != "capture_area") areaFirst.push_back(n);
    // Nothing is hidden here, so the result has the 2 stored entries plus all 14 defaults.
    std::vector<std::string> namelessFirst = {"<none>", "<none>"};
    namelessFirst.insert(namelessFirst.end(), kDefaultHotkeyNames.begin(), kDefaultHotkeyNames.end());

    const Case cases[] = {
        {R"([{"name": "capture_area", "key": "Alt+A"}])", areaFirst},
        {R"([])", kDefaultHotkeyNames},
        {R"("Ctrl+1")", kDefaultHotkeyNames},
        {R"([{"name": "capture_area", "key": "x"}, 3])", kDefaultHotkeyNames},  // one element is not an object
        {R"([{"key": "Alt+B"}, {"name": 7, "key": "Alt+C"}])", namelessFirst},   // no text name hides nothing
        {R"(null)", kDefaultHotkeyNames},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so no stored file carries over to the next.
        Fixture f;
        f.store(R"({"hotkeys": )" + c.stored + "}");
        EXPECT_EQ(names(f.settings.getAll()["hotkeys"]), c.expectedNames) << c.stored;
        EXPECT_EQ(f.settings.get("hotkeys"), Json::parse(c.stored)) << c.stored;  // unmerged
        EXPECT_EQ(Json::parse(*readWholeFile(f.file()))["hotkeys"], Json::parse(c.stored));  // file unchanged
    }

    Fixture f;
    f.store(R"({"hotkeys": [{"name": "capture_area", "key": "Alt+A", "extra": 1}]})");
    const Json merged = f.settings.getAll()["hotkeys"];
    EXPECT_EQ(merged[0], (Json{{"name", "capture_area"}, {"key", "Alt+A"}, {"extra", 1}}));  // kept unchanged
    EXPECT_EQ(merged[1], (Json{{"name", "capture_all_in_one"}, {"key", "Ctrl+Shift+1"}}));
    // One stored entry plus the 13 defaults it does not hide.
    EXPECT_EQ(merged.size(), 14u);
}
