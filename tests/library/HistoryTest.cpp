/*
 * Exercises the history service on task folders under a temporary captures folder: parsing and
 * listing records, deleting tasks, and reading and saving the editor document in data.json. A
 * typical test plants files through the harness, calls the service, then checks the result against
 * the disk, the log and the reporter. The last two are kept apart: bad content in one task is
 * logged at most, while a failed access to the data folder is reported. Injected faults are picked
 * by call number, so the order of file reads inside a call matters as well.
 */
#include "LibraryFixture.h"

#include "bridge/ActionError.h"
#include "support/LogCapture.h"

#include <cerrno>

namespace qiro::test {

// Each case gets its own folder and is parsed alone, so the cases can share one harness without
// affecting each other.
TEST(HistoryRecords, FieldsFromTheMetaTable) {
    LibraryHarness h;
    struct Case {
        const char* name;
        Json meta;
        Json data;
        HistoryRecord expected;
    };
    // The arguments follow the field order of HistoryRecord, because the braces fill it by
    // position: id, time, base file, preview file, base width and height, scale, export width and
    // height.
    auto rec = [](std::string id, int64_t at, std::string base, std::optional<std::string> preview, int64_t w,
                  int64_t hgt, double scale, std::optional<int64_t> ew,
                  std::optional<int64_t> eh) { return HistoryRecord{id, at, base, preview, w, hgt, scale, ew, eh}; };
    // In t_flat, 1800.0 passes as a whole number and the export width 800.9 is cut to 800. In
    // t_nested the scale 2 comes from data.json; with no export width, the preview width 301 / 2 =
    // 150.5 rounds to 151, and the export height 0 is passed over for 3 / 2 = 1.5, rounded to 2.
    // In t_plain a base width of 7.5 counts as unknown and gives 0, a time of 1.5 gives 0, and a
    // scale of 0 gives 1.
    const std::vector<Case> cases{
        {"t_flat",
         {{"task_id", "t_flat"},
          {"created_at_ms", 5},
          {"base_image_filename", "b.png"},
          {"base_image_width", 2880},
          {"base_image_height", 1800.0},
          {"base_image_scale_factor", 2},
          {"preview_image_filename", "p.png"},
          {"export_width", 800.9},
          {"export_height", 600}},
         nullptr,
         rec("t_flat", 5, "b.png", "p.png", 2880, 1800, 2, 800, 600)},
        {"t_nested",
         {{"base_image", {{"filename", "n.png"}, {"info", {{"width", 30}, {"height", 20}}}}},
          {"preview_image", {{"filename", "np.png"}}},
          {"created_at_ms", "123"},
          {"preview_image_width", 301},
          {"export_height", 0},
          {"preview_image_height", 3}},
         {{"base_image", {{"pixel_ratio", 2}}}},
         rec("t_nested", 0, "n.png", "np.png", 30, 20, 2, 151, 2)},
        {"t_plain",
         {{"base_image_width", 7.5}, {"base_image_scale_factor", 0}, {"task_id", "../x"}, {"created_at_ms", 1.5}},
         nullptr,
         rec("t_plain", 0, "capture.png", std::nullopt, 0, 0, 1, std::nullopt, std::nullopt)},
        // The id is the folder's name, whatever "task_id" claims: paths and deletions reach this folder.
        {"t_other",
         {{"task_id", "renamed"}, {"base_image_filename", "../../etc/passwd"}},
         nullptr,
         rec("t_other", 0, "capture.png", std::nullopt, 0, 0, 1, std::nullopt, std::nullopt)},
    };
    for (const auto& c : cases) {
        const auto folder = h.task(c.name, c.meta, c.data);
        const auto record = h.history->parseRecord(folder);
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(*record, c.expected) << c.name;
    }
    // Three of the four folders have no data.json, and its absence is not worth a report.
    EXPECT_TRUE(h.reporter->reports().empty());
}

// listItem works from the record and the folder path alone, so no harness is needed and the folder
// does not have to exist.
TEST(HistoryRecords, ListItemSizeAndSource) {
    const std::filesystem::path captures = "/d/captures";
    HistoryRecord base{"a", 1, "capture.png", std::nullopt, 2880, 1800, 2, std::nullopt, std::nullopt};
    auto item = HistoryService::listItem(base, captures);
    // Without export sizes the base size is divided by the scale: 2880 / 2 = 1440 and 1800 / 2 =
    // 900. Without a preview the source is the base image.
    EXPECT_EQ(item["size"], (Json{{"width", 1440}, {"height", 900}}));
    EXPECT_EQ(item["src"], "/d/captures/a/capture.png");
    base.width = 3;
    base.exportWidth = 800;  // only one side known: the base size is used
    // 3 / 2 = 1.5 rounds up to 2.
    EXPECT_EQ(HistoryService::listItem(base, captures)["size"]["width"], 2);
    base.previewImageFilename = "preview.png";
    base.exportHeight = 600;
    item = HistoryService::listItem(base, captures);
    // With both export sides known they are used as they are, not divided by the scale.
    EXPECT_EQ(item["size"], (Json{{"width", 800}, {"height", 600}}));
    EXPECT_EQ(item["src"], "/d/captures/a/preview.png");
    EXPECT_EQ(item["scale_factor"], 2.0);
    // Comparing the entire object also pins that the page gets no further keys.
    EXPECT_EQ(item, (Json{{"task_id", "a"},
                          {"created_at_ms", 1},
                          {"src", "/d/captures/a/preview.png"},
                          {"size", {{"width", 800}, {"height", 600}}},
                          {"scale_factor", 2.0}}));
    // The source is the folder joined with the id and the file as paths join, whatever the folder's spelling.
    for (const std::filesystem::path folder : {"/d/captures/", "relative/captures", "/", ""}) {
        EXPECT_EQ(HistoryService::listItem(base, folder)["src"], (folder / "a" / "preview.png").string()) << folder;
    }
}

TEST(HistoryRecords, ListingSortsNewestFirstAndSkipsWhatIsNotATask) {
    LibraryHarness h;
    // A time given as text does not count, so this task is undated despite its "9".
    h.task("undated1", {{"created_at_ms", "9"}});
    h.task("old", {{"created_at_ms", 100}});
    h.task("new", {{"created_at_ms", 300}});
    h.task("undated2", Json::object());
    h.task("same", {{"created_at_ms", 100}});
    writeText(h.captures() / "file.txt", "x");
    std::filesystem::create_directories(h.captures() / "no_meta");
    // Valid JSON, but not an object, so the folder is no task.
    writeText(h.captures() / "broken" / "meta.json", "[1]");
    std::vector<std::string> ids;
    for (const auto& r : h.history->loadRecords()) ids.push_back(r.taskId);
    ASSERT_EQ(ids.size(), 5u);
    // Only the first place is checked on disk, because directory iteration has no fixed order and
    // the ties below it could come out either way. The rule for ties is tested on a hand-made list
    // instead.
    EXPECT_EQ(ids[0], "new");
    // Equal times keep the listing's order, undated ones come last in it.
    std::vector<HistoryRecord> records;
    for (auto [id, at] :
         std::vector<std::pair<std::string, int64_t>>{{"u1", 0}, {"a", 1}, {"b", 1}, {"u2", 0}, {"c", 2}}) {
        records.push_back({id, at, "capture.png", std::nullopt, 0, 0, 1, std::nullopt, std::nullopt});
    }
    HistoryService::sortRecords(records);
    std::vector<std::string> sorted;
    for (const auto& r : records) sorted.push_back(r.taskId);
    EXPECT_EQ(sorted, (std::vector<std::string>{"c", "a", "b", "u1", "u2"}));
    EXPECT_TRUE(h.reporter->reports().empty());
    EXPECT_TRUE(h.history->hasAnyCapture());
}

// Folders that claim the same task_id give one entry. While "orig" exists it is the one shown,
// since its name matches the claim; "moved" claims an id that no folder here has, so it stays in
// the list under its own name.
TEST(HistoryRecords, EveryEntryIsItsListedFolderAndACopiedFolderShowsOnce) {
    LibraryHarness h;
    LogCapture logs;
    h.task("orig", {{"task_id", "orig"}, {"created_at_ms", 3}});
    h.task("orig copy", {{"task_id", "orig"}, {"created_at_ms", 3}});
    h.task("orig copy 2", {{"task_id", "orig"}, {"created_at_ms", 3}});
    h.task("moved", {{"task_id", "elsewhere"}, {"created_at_ms", 2}});
    // These bytes are not valid UTF-8, so the name could not be put into the JSON text for the
    // page.
    h.task("\xff\xfe", {{"task_id", "bytes"}, {"created_at_ms", 1}});
    const Json list = h.history->listForFrontEnd();
    ASSERT_TRUE(toPageText(list)) << "one folder name must not fail the whole page";
    std::vector<std::string> ids;
    for (const auto& item : list) {
        ids.push_back(item["task_id"].get<std::string>());
        // The page sends this id back to delete the task, so the id has to name the very folder
        // the picture is shown from.
        EXPECT_EQ(std::filesystem::path(item["src"].get<std::string>()).parent_path(), h.captures() / ids.back());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"orig", "moved"}));
    EXPECT_TRUE(logs.contains(
        "[WARN][History] task folder skipped, its name is not UTF-8 folder=\"\xef\xbf\xbd\xef\xbf\xbd\""));
    // The copies in one line per listing.
    const auto lines = logs.lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("copies of other tasks") != std::string::npos; }),
        1);
    // The text stops after "orig copy", so it also matches when "orig copy 2" happens to be listed
    // first.
    EXPECT_TRUE(
        logs.containsSubstring("[WARN][History] task folders skipped as copies of other tasks count=2, the "
                               "first folder=orig copy"));

    // Deleting what the page shows removes exactly those folders.
    h.history->deleteRecordsHandler(Json::array({Json(ids)}));
    EXPECT_FALSE(std::filesystem::exists(h.captures() / "orig"));
    EXPECT_FALSE(std::filesystem::exists(h.captures() / "moved"));
    EXPECT_TRUE(std::filesystem::exists(h.captures() / "orig copy" / "meta.json"));
    EXPECT_TRUE(std::filesystem::exists(h.captures() / "\xff\xfe" / "meta.json"));
    // With "orig" gone one of its two copies takes its place, and which one depends on the
    // listing. The folder with the bad name is still left out.
    ASSERT_EQ(h.history->loadRecords().size(), 1u);
    const std::string left = h.history->loadRecords()[0].taskId;
    EXPECT_TRUE(left == "orig copy" || left == "orig copy 2") << left;
}

// Both bad tasks have later times than "fine", so either would be listed ahead of it if it got
// through.
TEST(HistoryRecords, AHugeOrDeepDocumentCostsOnlyItsOwnRecord) {
    LibraryHarness h;
    LogCapture logs;
    // Valid JSON, one byte over the cap.
    auto padded = [](const std::string& json) {
        // Spaces after the value keep the JSON valid, so size is the sole reason to refuse it. The
        // text must not be longer than the cap plus one, or the subtraction wraps around.
        return json + std::string(kMaxRecordDocumentBytes + 1 - json.size(), ' ');
    };
    // Well below the size cap at 200000 bytes, so this one is read and then refused for its depth.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    writeText(h.captures() / "big" / "meta.json", padded(R"({"created_at_ms": 5})"));
    writeText(h.captures() / "deep" / "meta.json", R"({"created_at_ms": 4, "x": )" + deep + "}");
    h.task("fine", {{"created_at_ms", 1}});
    const auto records = h.history->loadRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].taskId, "fine");
    EXPECT_TRUE(logs.contains("[WARN][History] task file larger than 1048576 bytes not read file=" +
                              (h.captures() / "big" / "meta.json").string()));
    EXPECT_TRUE(h.reporter->reports().empty());
    // The task documents of the editor treat a deep one as broken too.
    EXPECT_EQ(h.history->readMeta("deep"), std::nullopt);
}

TEST(HistoryRecords, ThePixelRatioIsReadFromADataDocumentOfAnySizeUpToTheLibraryCap) {
    LibraryHarness h;
    LogCapture logs;
    // The meta has no scale factor, which makes data.json the one source of the scale in this
    // test.
    const Json meta{{"base_image_width", 2880}, {"base_image_height", 1800}};
    // An editor document with inline images: its ratio comes first, megabytes of items after it.
    std::string big = R"({"base_image": {"filename": "capture.png", "meta_info": {"width": 2880}, "pixel_ratio": 2},)";
    big += R"( "mark_items": [)";
    // 3000 items of a little over 1000 bytes each come to about 3 MB, beyond the 1048576 bytes
    // allowed for a meta.json.
    for (int i = 0; i < 3000; ++i) big += (i ? ",{\"src\": \"" : "{\"src\": \"") + std::string(1000, 'A') + "\"}";
    big += "]}";
    ASSERT_GT(big.size(), kMaxRecordDocumentBytes);
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string id;
        std::string data;
        double scale;
    };
    // A scale of 1.0 means that no usable ratio was found. "cut_after" is broken as a whole and
    // still gives 2, because the break comes after the ratio. "later" has to step over the 3 in
    // "a" and the array inside "base_image" before it reaches 1.5.
    const std::vector<Case> cases{
        {"big", big, 2.0},
        // The stream ends at the ratio: what follows it is never parsed.
        {"deep_after", R"({"base_image": {"pixel_ratio": 2}, "x": )" + deep + "}", 2.0},
        {"cut_after", big.substr(0, big.size() / 2), 2.0},
        // Up to the ratio the document must be sound: nested within the limit, valid, an object.
        {"deep_before", R"({"x": )" + deep + R"(, "base_image": {"pixel_ratio": 2}})", 1.0},
        {"broken_before", R"({"x": [}, "base_image": {"pixel_ratio": 2}})", 1.0},
        {"array", R"([{"base_image": {"pixel_ratio": 2}}])", 1.0},
        // Only the top-level "base_image" object's own member counts.
        {"nested", R"({"a": {"base_image": {"pixel_ratio": 3}}, "base_image": {"info": {"pixel_ratio": 3}}})", 1.0},
        {"later", R"({"a": {"pixel_ratio": 3}, "base_image": {"x": [{"y": 1}], "pixel_ratio": 1.5}, "z": 1})", 1.5},
        {"string", R"({"base_image": {"pixel_ratio": "2"}})", 1.0},
        {"zero", R"({"base_image": {"pixel_ratio": 0}})", 1.0},
        {"not_object", R"({"base_image": [{"pixel_ratio": 2}]})", 1.0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto m = meta;
        // Times fall from 11 for the first case to 1 for the last, so the newest-first listing
        // returns the records in the order of the table.
        m["created_at_ms"] = int64_t(cases.size() - i);
        h.task(cases[i].id, m);
        writeText(h.captures() / cases[i].id / "data.json", cases[i].data);
    }
    const auto records = h.history->loadRecords();
    ASSERT_EQ(records.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(records[i].taskId, cases[i].id);
        EXPECT_EQ(records[i].scaleFactor, cases[i].scale) << cases[i].id;
    }
    // The page's size at scale 2: the base size halved.
    const Json list = h.history->listForFrontEnd();
    EXPECT_EQ(list[0]["size"], (Json{{"width", 1440}, {"height", 900}}));
    EXPECT_EQ(list[0]["scale_factor"], 2.0);
    // Not even the broken documents leave a log line: a ratio that cannot be found just falls back
    // to 1.
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_TRUE(h.reporter->reports().empty());

    // A file over the library's cap is not read.
    h.files->failCall(FileCall::readFile, h.files->calls(FileCall::readFile) + 2, EFBIG);
    EXPECT_EQ(h.history->parseRecord(h.captures() / "big")->scaleFactor, 1.0);
    EXPECT_TRUE(logs.contains("[WARN][History] task file larger than 268435456 bytes not read file=" +
                              (h.captures() / "big" / "data.json").string()));
    EXPECT_TRUE(h.reporter->reports().empty());
}

TEST(HistoryRecords, ReportingRuleAndHasAnyCapture) {
    LibraryHarness h;
    std::filesystem::create_directories(h.captures() / "empty_folder");
    // hasAnyCapture counts only folders holding a meta.json.
    EXPECT_FALSE(h.history->hasAnyCapture());
    // A file missing from an existing "captures" folder stays silent.
    EXPECT_EQ(h.history->readMeta("empty_folder"), std::nullopt);
    EXPECT_TRUE(h.reporter->reports().empty());
    // Any other read error inside the data folder is reported.
    h.task("t", {{"created_at_ms", 1}});
    // Calls are numbered from the start of the harness, so the count so far plus one picks the
    // next read.
    h.files->failCall(FileCall::readFile, h.files->calls(FileCall::readFile) + 1, EACCES);
    EXPECT_EQ(h.history->readMeta("t"), std::nullopt);
    ASSERT_EQ(h.reporter->reports().size(), 1u);
    EXPECT_EQ(h.reporter->reports()[0].operation, DataDirAccessOperation::read);
    // A bad id touches no file.
    const int reads = h.files->calls(FileCall::readFile);
    // The read count stays the same, which shows that the id is refused before the file system is
    // asked.
    EXPECT_EQ(h.history->readData("../t"), std::nullopt);
    EXPECT_EQ(h.files->calls(FileCall::readFile), reads);
    // A missing "captures" folder: the listing is empty and reported; hasAnyCapture is false and silent.
    h.reporter->clear();
    std::filesystem::remove_all(h.captures());
    EXPECT_TRUE(h.history->loadRecords().empty());
    EXPECT_EQ(h.reporter->reports().size(), 1u);
    EXPECT_FALSE(h.history->hasAnyCapture());
    // Still the one report from loadRecords; hasAnyCapture added none.
    EXPECT_EQ(h.reporter->reports().size(), 1u);
}

// This rule is looser than the one parseRecord applies to the same key: a fractional created_at_ms
// is cut to a whole number here, whereas the record table above expects 1.5 to give no time.
TEST(HistoryRecords, TaskCreatedAtMsRule) {
    // When created_at_ms is not a number, created_at is tried. A number there is taken as it
    // stands, so 42 stays 42, while a UTC date text is turned into milliseconds. Text with
    // fractional seconds is refused, and 1e300 is refused because it does not fit into 64 bits.
    const std::vector<std::pair<Json, std::optional<int64_t>>> cases{
        {{{"created_at_ms", 1700000000123}}, 1700000000123},
        {{{"created_at_ms", 1700000000123.9}}, 1700000000123},
        {{{"created_at_ms", "1"}, {"created_at", 42}}, 42},
        {{{"created_at", 42.7}}, 42},
        {{{"created_at", "2024-02-29T12:30:15Z"}}, 1709209815000},
        {{{"created_at", "2024-02-29T12:30:15.5Z"}}, std::nullopt},
        {Json::object(), std::nullopt},
        {{{"created_at_ms", 1e300}}, std::nullopt},
    };
    for (const auto& [meta, expected] : cases) EXPECT_EQ(taskCreatedAtMs(meta), expected) << meta.dump();
}

// Only ids that are not one path component are refused: "a..b" and "..x" name task folders like any other.
TEST(HistoryDeletion, RefusedIdsCountAsFailedAndOnlyTheTasksGo) {
    LibraryHarness h;
    LogCapture logs;
    for (const char* id : {"keep", "gone", "a..b", "..x"}) h.task(id, Json::object());
    // The list is the first argument, hence the nested arrays. The number 5 is dropped before
    // counting, which leaves 8 ids: the first five are refused and the last three are deleted. The
    // explicit length 3 keeps the zero byte inside the id; without it the string would end after
    // "a".
    h.history->deleteRecordsHandler(
        Json::array({Json::array({"", "..", ".", "a/b", std::string("a\0b", 3), "gone", "a..b", "..x", 5})}));
    EXPECT_TRUE(logs.contains("[DEBUG][History] delete summary ok=3 fail=5 total=8"));
    for (const char* id : {"gone", "a..b", "..x"}) EXPECT_FALSE(std::filesystem::exists(h.captures() / id)) << id;
    EXPECT_TRUE(std::filesystem::exists(h.captures() / "keep"));
    // One refresh for the call, not one for each deleted task.
    EXPECT_EQ(h.events_named("history_refresh").size(), 1u);

    // No list at all: still a summary and a refresh.
    h.history->deleteRecordsHandler(Json::array());
    EXPECT_TRUE(logs.contains("[DEBUG][History] delete summary ok=0 fail=0 total=0"));
    EXPECT_EQ(h.events_named("history_refresh").size(), 2u);
    EXPECT_EQ(h.events->events().back().configs, (Json{{"win_id", "__native__"}}));
}

TEST(HistoryDeletion, LinkedTaskFolderLosesOnlyTheLinkAndFailuresWarn) {
    LibraryHarness h;
    LogCapture logs;
    const auto outside = h.dir / "outside";
    writeText(outside / "meta.json", "{}");
    // The target has a meta.json of its own, so the link looks like a real task, and following it
    // would delete files outside the library.
    std::filesystem::create_directory_symlink(outside, h.captures() / "linked");
    h.history->deleteRecords({"linked", "missing"});
    // symlink_status looks at the link itself. A plain exists follows it and would also be false
    // for a link left behind with its target gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(h.captures() / "linked")));
    EXPECT_TRUE(std::filesystem::exists(outside / "meta.json"));
    EXPECT_TRUE(logs.containsSubstring("[WARN][History] delete failed taskId=missing: "));
    EXPECT_TRUE(h.reporter->reports().empty());  // missing while "captures" exists: silent
    EXPECT_TRUE(logs.contains("[DEBUG][History] delete summary ok=1 fail=1 total=2"));
}

TEST(HistoryEditorData, SaveAppliesTheOutputSizeAndRefusesBadInput) {
    LibraryHarness h;
    h.task("t", Json::object(), {{"old", true}});
    // The output size is the base size divided by the ratio: 200 / 2 = 100 replaces the width 5
    // from the caller, and 100 / 2 = 50 is added as the height.
    h.history->saveEditorData(
        "t", {{"base_image", {{"meta_info", {{"width", 200}, {"height", 100}}}, {"pixel_ratio", 2}}}, {"width", 5}});
    const auto text = *readWholeFile(h.captures() / "t" / "data.json");
    EXPECT_EQ(Json::parse(text)["width"], 100);
    EXPECT_EQ(Json::parse(text)["height"], 50);
    // Printing the parsed text again gives the same bytes, so the file is in the library's own
    // text form.
    EXPECT_EQ(text, toFileText(Json::parse(text)));

    // Returns the text of an ActionError, or an empty string when the save went through. Another
    // kind of exception is not caught and fails the test.
    auto message = [&](const std::string& id, const Json& doc) -> std::string {
        try {
            h.history->saveEditorData(id, doc);
        } catch (const ActionError& e) {
            return e.description();
        }
        return "";
    };
    // A lone 0xff byte is not UTF-8, so the document cannot be written out as JSON text.
    EXPECT_EQ(message("t", Json::object({{"bad", std::string("\xff")}})),
              "invalid arguments: captureSaveData requires JSON-compatible editor data");
    // A missing task and an id that names no task fail alike, with the write's error.
    for (const std::string id : {"missing", "../t", ""}) {
        EXPECT_THROW(h.history->saveEditorData(id, Json::object()), ErrorException) << id;
    }
    // The failed save must not create a folder, which would be left without a meta.json.
    EXPECT_FALSE(std::filesystem::exists(h.captures() / "missing"));
}

// The names in the task folder that start with "data.json.unreadable-".
std::vector<std::filesystem::path> keptAside(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        // rfind with position 0 can match at the start only, which makes it a prefix test.
        if (e.path().filename().string().rfind("data.json.unreadable-", 0) == 0) out.push_back(e.path());
    }
    return out;
}

// Two levels give [[]]. Zero gives an empty string, which is not JSON.
std::string nestedArrays(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(HistoryEditorData, DocumentsOfUpTo512LevelsAreReadAndSaved) {
    LibraryHarness h;
    // What earlier builds wrote and read: the document object and 511 levels inside it.
    const std::string deepest = R"({"base_image": {"pixel_ratio": 2}, "mark_items": )" + nestedArrays(511) + "}";
    h.task("t", Json::object());
    writeText(h.captures() / "t" / "data.json", deepest);
    const auto read = h.history->readData("t");
    ASSERT_TRUE(read);
    // The two checks together pin the depth at exactly 512: the outer object and 511 arrays.
    EXPECT_FALSE(nestsDeeperThan(*read, 512));
    EXPECT_TRUE(nestsDeeperThan(*read, 511));
    h.history->saveEditorData("t", *read);
    EXPECT_EQ(h.history->readData("t"), read);
    EXPECT_TRUE(keptAside(h.captures() / "t").empty());

    // One level more is refused both ways, as before.
    writeText(h.captures() / "t" / "data.json", "{\"x\": " + nestedArrays(512) + "}");
    EXPECT_EQ(h.history->readData("t"), std::nullopt);
    Json deeper = Json::object();
    // The 512 arrays parse on their own; only the object around them brings the depth to 513.
    deeper["x"] = *parseJson(nestedArrays(512));
    EXPECT_THROW(h.history->saveEditorData("t", deeper), ActionError);
}

// The three texts fail for different reasons: JSON that breaks off, a root that is not an object,
// and a depth of 513.
TEST(HistoryEditorData, ADocumentThatCannotBeReadIsKeptBesideTheSave) {
    LibraryHarness h;
    struct Case {
        std::string id;
        std::string text;
    };
    const std::vector<Case> cases{
        {"broken", R"({"mark_items": [)"},
        {"array", "[1]"},
        {"deep", "{\"x\": " + nestedArrays(512) + "}"},
    };
    for (const auto& c : cases) {
        const auto folder = h.task(c.id, Json::object());
        writeText(folder / "data.json", c.text);
        // The precondition for the rest: a readable document would simply be replaced and nothing
        // set aside.
        ASSERT_EQ(h.history->readData(c.id), std::nullopt) << c.id;
        // Created anew for each case, so the log check cannot be met by a line from an earlier
        // one.
        LogCapture logs;
        h.history->saveEditorData(c.id, {{"x", 1}});
        EXPECT_EQ(h.history->readData(c.id)->at("x"), 1) << c.id;
        const auto kept = keptAside(folder);
        ASSERT_EQ(kept.size(), 1u) << c.id;
        EXPECT_EQ(readWholeFile(kept[0]), c.text) << c.id;
        EXPECT_TRUE(logs.contains("[WARN][History] moved unreadable data.json aside to " + kept[0].filename().string() +
                                  " before saving task=" + c.id));
        // The next save replaces a readable document: nothing more is kept.
        h.history->saveEditorData(c.id, {{"x", 2}});
        EXPECT_EQ(keptAside(folder).size(), 1u) << c.id;
    }

    // When the document cannot be moved aside, nothing replaces it.
    const auto folder = h.task("stuck", Json::object());
    writeText(folder / "data.json", "{");
    h.files->failCall(FileCall::move, h.files->calls(FileCall::move) + 1, EACCES);
    // The save has to stop here. Writing on would destroy the one copy of a text that could not be
    // read.
    EXPECT_THROW(h.history->saveEditorData("stuck", {{"x", 1}}), ErrorException);
    EXPECT_EQ(readWholeFile(folder / "data.json"), "{");
    EXPECT_TRUE(keptAside(folder).empty());
}

// A document of exactly the limit is saved and read back; one byte more is refused however often it is tried:
// nothing is set aside, the document before stays, nothing is reported against the folder.
TEST(HistoryEditorData, ADocumentIsKeptUpToTheReadLimitAndRefusedBeyondIt) {
    LibraryHarness h(4096);
    const auto folder = h.task("t", Json::object(), {{"x", 1}});
    const Json fits = documentOfSize(h.documentLimit);
    h.history->saveEditorData("t", fits);
    EXPECT_EQ(h.history->readData("t"), fits);

    const Json over = documentOfSize(h.documentLimit + 1);
    // Repeated because each refused save could leave something behind, such as another file set
    // aside.
    for (int save = 0; save < 3; ++save) {
        try {
            h.history->saveEditorData("t", over);
            // Without this a save that wrongly succeeds would skip the catch block and pass
            // unnoticed.
            ADD_FAILURE() << "saved a document the library cannot read back";
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.error().code, EFBIG);
            EXPECT_NE(e.error().description.find((folder / "data.json").string()), std::string::npos);
        }
    }
    EXPECT_EQ(h.history->readData("t"), fits);
    EXPECT_TRUE(keptAside(folder).empty());
    EXPECT_TRUE(h.reporter->reports().empty());
}

}  // namespace qiro::test
