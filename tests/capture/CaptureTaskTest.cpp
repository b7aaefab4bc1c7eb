/*
 * Runs the task-writing side of capture against the CaptureHarness fixture and checks what lands
 * on disk, in the log, in the event list and in the fault reports. A test either uses the
 * harness's service as it is, or copies its collaborators, swaps one (the file writer or the
 * library) and builds a second CaptureService from the copy. Time comes from a clock set by hand,
 * so ids and timestamps can be compared with literal values. Tasks go to a captures folder below
 * the folder handed to writeTask, and the tests read the files back from there.
 */
#include "CaptureFixture.h"

#include "capture/CaptureType.h"
#include "support/ImageLayerFixtures.h"
#include "support/LogCapture.h"

#include <cstdlib>
#include <ctime>

namespace qiro {
namespace {

using test::CaptureHarness;

Image solid(int w, int h) { return test::solidImage(w, h, 10, 20, 30); }

// Sets TZ for the life of the guard.
struct ScopedTimeZone {
    // Stays empty when TZ was not set at all, so that the destructor can tell an unset variable
    // from one set to an empty string.
    std::optional<std::string> previous;
    explicit ScopedTimeZone(const char* tz) {
        // The value is copied into a string before setenv runs, because the pointer from getenv
        // may no longer be valid once the variable changes.
        if (const char* p = std::getenv("TZ")) previous = p;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // Puts back the earlier value or the earlier absence. The closing tzset makes the C library
    // read TZ again; without it later local times could still follow the guard's zone.
    ~ScopedTimeZone() {
        if (previous) ::setenv("TZ", previous->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
};

TEST(CaptureTask, WritesTheThreeFilesWithTheirKeysAndKinds) {
    // The harness outlives the zone guard, and the guard must exist before writeTask, since the id
    // is built from local time.
    CaptureHarness h;
    ScopedTimeZone tz("Asia/Tokyo");  // UTC+9, no daylight saving
    h.clock->set(1714545000123);       // 2024-05-01T06:30:00.123Z, 15:30 in Tokyo
    const auto result = h.service->writeTask(solid(2880, 1800), h.dataDir(), 2.0);

    EXPECT_EQ(result.taskId.size(), 32u);
    // Eight date digits, an underscore, six time digits and an underscore make 16 characters. The
    // time is the local one, so 06:30 UTC shows as 153000 in Tokyo.
    EXPECT_EQ(result.taskId.substr(0, 16), "20240501_153000_");
    // The other 16 characters are digits and lower-case letters without i, l, o and u. The search
    // starts at index 16, and npos means that it found no character outside this set.
    EXPECT_EQ(result.taskId.find_first_not_of("0123456789abcdefghjkmnpqrstvwxyz", 16), std::string::npos);
    const auto folder = h.dataDir() / "captures" / result.taskId;
    EXPECT_EQ(result.basePngPath, (folder / "capture.png").string());
    EXPECT_EQ(result.width, 2880);
    EXPECT_EQ(result.scaleFactor, 2.0);

    const Json meta = Json::parse(*readWholeFile(folder / "meta.json"));
    // The exact count makes an added or dropped key fail here, even if the keys named below still
    // match.
    EXPECT_EQ(meta.size(), 7u);
    EXPECT_EQ(meta["task_id"], result.taskId);
    // Unlike the task id, this text is in UTC and whole seconds. The 123 ms survive in
    // created_at_ms alone.
    EXPECT_EQ(meta["created_at"], "2024-05-01T06:30:00Z");
    // JSON numbers compare by value across integer and float, so 2 equals 2.0. The separate type
    // checks pin how a number is written to the file.
    EXPECT_TRUE(meta["created_at_ms"].is_number_integer());
    EXPECT_EQ(meta["created_at_ms"], 1714545000123);
    EXPECT_EQ(meta["base_image_filename"], "capture.png");
    EXPECT_TRUE(meta["base_image_width"].is_number_integer());
    EXPECT_EQ(meta["base_image_height"], 1800);
    EXPECT_TRUE(meta["base_image_scale_factor"].is_number_float());
    EXPECT_EQ(meta["base_image_scale_factor"], 2.0);

    const Json data = Json::parse(*readWholeFile(folder / "data.json"));
    // The whole key list is compared, so an unexpected key fails as surely as a missing one.
    std::vector<std::string> keys;
    for (auto& [k, v] : data.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"base_image", "canvas_configs", "height", "mark_items", "task_id", "width"}));
    EXPECT_TRUE(data["base_image"]["pixel_ratio"].is_number_float());
    EXPECT_TRUE(data["base_image"]["meta_info"]["width"].is_number_integer());
    EXPECT_EQ(data["base_image"]["filename"], "capture.png");
    // Without a preset the canvas adds nothing around the image: border, padding and inset are 0,
    // so the document size below is that of the image alone.
    EXPECT_EQ(data["canvas_configs"], (Json{{"border", 0}, {"border_color", "#999999"}, {"padding", 0}, {"inset", 0},
                                            {"inset_bg", "#ffffff"}, {"rounded", 0}, {"shadow", 0}, {"glass_border", 0}}));
    // The comparison above would accept 0.0 for 0, so each numeric setting is also checked to be
    // stored as an integer.
    for (auto& [k, v] : data["canvas_configs"].items())
        if (v.is_number()) {
            EXPECT_TRUE(v.is_number_integer()) << k;
        }
    EXPECT_TRUE(data["width"].is_number_integer());
    // Document sizes are pixels divided by the scale: 2880 / 2.0 = 1440 and 1800 / 2.0 = 900. The
    // PNG and meta.json keep the pixel size.
    EXPECT_EQ(data["width"], 1440);
    EXPECT_EQ(data["height"], 900);
    EXPECT_EQ(data["mark_items"], Json::array());

    const auto png = h.codec->decodeFile(folder / "capture.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 2880);
    EXPECT_FALSE(h.codec->properties(folder / "capture.png")->dpiWidth);  // the scale lives in the JSON files only

    // No temporaries are left beside the files.
    size_t entries = 0;
    // Counts every entry of the folder; capture.png, data.json and meta.json make 3, so a leftover
    // temporary would raise the number.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 3u);
}

TEST(CaptureTask, TaskIdsOfOneSecondDifferInTheirRandomPiece) {
    CaptureHarness h;
    // The clock does not move between the two calls, so both ids carry the same 16-character time
    // prefix and the rest has to tell them apart.
    const auto a = h.service->makeTaskId();
    const auto b = h.service->makeTaskId();
    EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
    EXPECT_NE(a, b);
}

// A fault at each write step: the folder is gone, one report names it, the error reaches the caller.
TEST(CaptureTask, AFaultAtEachWriteStepLeavesNoFolderAndOneReport) {
    // The first step fails through the real file system, the other three through the replaced
    // writer. No written file is called "folder", so in that round the writer lets all names pass.
    for (const std::string step : {"folder", "capture.png", "data.json", "meta.json"}) {
        CaptureHarness h;
        auto c = h.service->collaborators();
        // The step is captured by value, so the stored function does not depend on the loop
        // variable. Names other than the failing one are really written, which leaves earlier
        // files in the task folder for the service to remove. 28 is ENOSPC on Linux and macOS.
        c.writeFile = [step](const std::filesystem::path& f, std::string_view d) {
            if (f.filename() == step) throwError("POSIX", 28, "No space left on device");
            writeFileAtomically(f, d);
        };
        if (step == "folder") {
            std::filesystem::create_directories(h.dataDir());
            // A plain file already holds the name captures, so no task folder can be created below
            // it.
            writeWholeFile(h.dataDir() / "captures", "a file where the folder should be");
        }
        CaptureService service(c);
        EXPECT_THROW(service.writeTask(solid(4, 4), h.dataDir(), 1.0), ErrorException) << step;
        // In the "folder" round captures is a file, so there are no task folders to count.
        if (step != "folder") {
            EXPECT_EQ(h.taskCount(), 0u) << step;
        }
        const auto reports = h.reporter->reports();
        // Stops the test when the count is wrong, because the next lines read element 0.
        ASSERT_EQ(reports.size(), 1u) << step;
        EXPECT_EQ(reports[0].operation, DataDirAccessOperation::write);
        // The parent of the reported path is captures, so the report names the task's folder and
        // not the file whose write failed.
        EXPECT_EQ(reports[0].file.parent_path(), h.dataDir() / "captures") << step;
    }
}

TEST(CaptureTask, AFaultOutsideTheDataFolderIsNotReported) {
    CaptureHarness h;
    auto c = h.service->collaborators();
    c.writeFile = [](const std::filesystem::path&, std::string_view) { throwError("POSIX", 5, "I/O error"); };
    CaptureService service(c);
    // The target lies beside the data folder. The error must still reach the caller, though
    // nothing is reported.
    EXPECT_THROW(service.writeTask(solid(4, 4), h.dir.path() / "elsewhere", 1.0), ErrorException);
    EXPECT_TRUE(h.reporter->reports().empty());
    // is_empty throws for a missing path, so this shows both that captures was created and that
    // the failed task's folder was removed from it.
    EXPECT_TRUE(std::filesystem::is_empty(h.dir.path() / "elsewhere" / "captures"));
}

// A library with one default preset whose behaviour the tests switch through public fields. A test
// keeps its shared pointer after handing it to the service, so it can change the fields between
// two writeTask calls and read the recorded usage afterwards.
class PresetLibrary final : public CaptureLibrary {
public:
    bool throws = false;
    std::string text;  // when not empty, the preset adds an item holding it
    size_t documentLimit = SIZE_MAX;
    // Pairs of background id and task id, in the order of the recordUsage calls.
    std::vector<std::pair<std::string, std::string>> usage;
    std::optional<std::string> defaultPresetName() override { return "mine"; }
    // Works on a copy and replaces canvas_configs as a whole. It leaves width and height alone, so
    // a changed size in data.json comes from the service working it out again from the padding.
    Json applyPreset(const std::string&, const Json& document, const std::string&,
                     const std::filesystem::path&) override {
        if (throws) throwError("Preset", -1, "broken preset");
        Json d = document;
        d["canvas_configs"] = {{"bg_type", "wallpaper"}, {"bg_id", "wp_7"}, {"padding", 10}};
        // The nested braces build an array holding a single object with two keys.
        if (!text.empty()) d["mark_items"] = Json::array({{{"type", "text"}, {"text", text}}});
        return d;
    }
    void recordUsage(const std::string& id, const std::string& task, const std::filesystem::path&) override {
        usage.emplace_back(id, task);
    }
    // These overrides answer as a library without tasks would; the tests here do not depend on
    // them.
    std::vector<HistoryRecord> loadRecords() override { return {}; }
    std::optional<std::filesystem::path> taskDirectory(const std::string&) override { return std::nullopt; }
    std::optional<Json> readMeta(const std::string&) override { return std::nullopt; }
    std::optional<Json> readData(const std::string&) override { return std::nullopt; }
    void saveEditorData(const std::string&, const Json&) override {}
    size_t maxTaskDocumentBytes() override { return documentLimit; }
};

TEST(CaptureTask, DefaultPresetAppliesAndRecordsItsWallpaperOrIsSkippedWhenItFails) {
    CaptureHarness h;
    test::LogCapture logs;
    auto library = std::make_shared<PresetLibrary>();
    auto c = h.service->collaborators();
    c.library = library;
    CaptureService service(c);

    const auto result = service.writeTask(solid(100, 50), h.dataDir(), 1.0);
    const Json data = Json::parse(*readWholeFile(h.dataDir() / "captures" / result.taskId / "data.json"));
    // Padding of 10 on both sides at scale 1: 100 + 2 * 10 = 120.
    EXPECT_EQ(data["width"], 120);
    ASSERT_EQ(library->usage.size(), 1u);
    EXPECT_EQ(library->usage[0], std::make_pair(std::string("wp_7"), result.taskId));

    // The same service now meets a failing preset. The task is still written, with its plain width
    // of 100, and the failure shows up as a warning.
    library->throws = true;
    const auto second = service.writeTask(solid(100, 50), h.dataDir(), 1.0);
    EXPECT_TRUE(logs.contains("[WARN][CaptureService] default preset 'mine' apply failed: broken preset"));
    const Json plain = Json::parse(*readWholeFile(h.dataDir() / "captures" / second.taskId / "data.json"));
    EXPECT_EQ(plain["width"], 100);
}

// A preset that makes the new task's document larger than the library reads back is skipped as a failing one:
// the editor opens the task's own document, not a blank one.
TEST(CaptureTask, ADefaultPresetThatWouldMakeTheDocumentUnreadableIsSkipped) {
    CaptureHarness h;
    test::LogCapture logs;
    auto library = std::make_shared<PresetLibrary>();
    // The first task is made with a failing preset, which yields the plain document whose length
    // the limit is taken from.
    library->throws = true;
    auto c = h.service->collaborators();
    c.library = library;
    CaptureService service(c);
    const auto plainTask = service.writeTask(solid(100, 50), h.dataDir(), 1.0);
    const auto plain = *readWholeFile(h.dataDir() / "captures" / plainTask.taskId / "data.json");

    // The plain document (of the same length for every task id) fits exactly; the preset's does not.
    library->throws = false;
    // The text alone is as long as the whole plain document, so with the JSON around it the
    // preset's document must exceed the limit.
    library->text = std::string(plain.size(), 't');
    library->documentLimit = plain.size();
    const auto result = service.writeTask(solid(100, 50), h.dataDir(), 1.0);
    const Json data = Json::parse(*readWholeFile(h.dataDir() / "captures" / result.taskId / "data.json"));
    EXPECT_EQ(data["width"], 100);
    EXPECT_FALSE(data["canvas_configs"].contains("bg_id"));
    // A preset that was applied and then dropped must not count its wallpaper as used.
    EXPECT_TRUE(library->usage.empty());
    // Matched in two pieces, because the size of the oversized document stands between them and is
    // not fixed here.
    EXPECT_TRUE(logs.containsSubstring("[WARN][CaptureService] default preset 'mine' apply failed: the document of "));
    EXPECT_TRUE(
        logs.containsSubstring(" bytes is larger than the " + std::to_string(plain.size()) + " bytes read back"));
}

TEST(CaptureTask, OpenFromFile) {
    CaptureHarness h;
    h.headlessScreens->setScreens({{1, Rect(0, 0, 100, 100), Rect(0, 0, 100, 100), 3.0}});
    // The mouse is on the 3.0 screen, and that scale is expected in meta.json below, since an
    // opened file gets the scale of the screen under the mouse.
    h.headlessInput->setMouseLocation({50, 50});
    // A 6 x 4 JPEG whose EXIF orientation 6 turns it to 4 x 6.
    const auto plain = h.dir / "plain.jpg";
    writeWholeFile(plain, h.codec->encodeJpeg(test::patternImage(6, 4), 0.9));
    writeWholeFile(h.dir / "turned.jpg", test::jpegWithExif(*readWholeFile(plain), test::exifBlock(6)));
    writeWholeFile(h.dir / "first.gif", test::gifFile(3, 2, {0, 1, 2, 3, 0, 1}));
    writeWholeFile(h.dir / "notes.txt", "not an image");

    struct Case {
        std::string file;
        // Holds the expected size after decoding, or nothing for a file that must be refused.
        std::optional<std::pair<int, int>> size;
    };
    for (const Case& c : {Case{"turned.jpg", std::pair{4, 6}}, Case{"first.gif", std::pair{3, 2}},
                          Case{"notes.txt", std::nullopt}, Case{"missing.png", std::nullopt}}) {
        // The harness serves all four cases, so earlier events are dropped to keep the counts
        // below per case. The log capture is created anew in each round for the same reason.
        h.events->clear();
        int calls = 0;
        int unreadable = 0;
        std::optional<std::string> id;
        test::LogCapture log(Logger::LogLevel::warn);
        h.service->openFromFile((h.dir / c.file).string(),
                                [&](std::optional<std::string> got) {
                                    // Checked inside the result callback, since the order of the
                                    // two callbacks could not be seen after both have run.
                                    EXPECT_EQ(unreadable, c.size ? 0 : 1) << "the word to the person comes first";
                                    ++calls;
                                    id = got;
                                },
                                [&] { ++unreadable; });
        // Checked without running the loop: the callback has come exactly once by the time
        // openFromFile returns.
        EXPECT_EQ(calls, 1) << c.file;
        if (!c.size) {
            // Not opened, and said so: a warning naming the file, and the caller's word to the person.
            EXPECT_FALSE(id) << c.file;
            EXPECT_TRUE(h.events->events().empty()) << c.file;
            ASSERT_EQ(log.lines().size(), 1u) << c.file;
            // rfind with position 0 can match only at the start, so a result of 0 means that the
            // line begins with this text.
            EXPECT_EQ(log.lines()[0].rfind("[WARN][Capture] openFromFile failed: ", 0), 0u) << log.lines()[0];
            EXPECT_NE(log.lines()[0].find(c.file), std::string::npos) << log.lines()[0];
            continue;
        }
        EXPECT_EQ(unreadable, 0) << c.file;
        EXPECT_TRUE(log.lines().empty()) << c.file;
        ASSERT_TRUE(id) << c.file;
        const auto folder = h.dataDir() / "captures" / *id;
        const auto png = h.codec->decodeFile(folder / "capture.png");
        ASSERT_TRUE(png);
        EXPECT_EQ(std::pair(png->width, png->height), *c.size) << c.file;
        EXPECT_EQ(Json::parse(*readWholeFile(folder / "meta.json"))["base_image_scale_factor"], 3.0);
        const auto events = h.events->events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, "new_task_added");
        EXPECT_EQ(events[0].args, Json::array({Json{{"task_id", *id}}}));
        EXPECT_EQ(events[0].configs, Json({{"win_id", "__native__"}}));
    }
    // Two of the four cases open; the refused ones must not leave a task folder behind.
    EXPECT_EQ(h.taskCount(), 2u);
}

TEST(CaptureTask, ScaleOfTheScreenUnderTheMouse) {
    CaptureHarness h;
    EXPECT_EQ(h.service->backingScaleForMouseScreen(), 2.0);  // no screens
    // The last argument is the index of the main screen, here the second one, with scale 1.5.
    h.headlessScreens->setScreens({{1, Rect(0, 0, 100, 100), {}, 1.0}, {2, Rect(100, 0, 100, 100), {}, 1.5}}, 1);
    h.headlessInput->setMouseLocation({150, 10});
    EXPECT_EQ(h.service->backingScaleForMouseScreen(), 1.5);
    h.headlessInput->setMouseLocation({200, 10});  // the far edge is outside: the main screen
    EXPECT_EQ(h.service->backingScaleForMouseScreen(), 1.5);
    // Index 5 is out of range and the mouse is still at x = 200, outside the one screen, so
    // neither the pointer nor the main screen gives an answer.
    h.headlessScreens->setScreens({{1, Rect(0, 0, 100, 100), {}, 1.25}}, 5);  // no main screen: the first
    EXPECT_EQ(h.service->backingScaleForMouseScreen(), 1.25);
}

TEST(CaptureType, RawValues) {
    EXPECT_EQ(captureTypeFromRawValue("all_in_one"), CaptureType::allInOne);
    EXPECT_EQ(captureTypeFromRawValue("window"), CaptureType::window);
    // Matching is exact: the enumerator's own spelling, a capital letter and an empty text all
    // give no value.
    for (const char* bad : {"allInOne", "Screen", ""}) EXPECT_FALSE(captureTypeFromRawValue(bad)) << bad;
}

}  // namespace
}  // namespace qiro
