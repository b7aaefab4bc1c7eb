/*
 * Checks a defaults store kept in one JSON file, mostly by what is left on disk. Each test works
 * in its own temporary directory, opens a store on defaults.json there, changes it and then
 * compares both the values read back and the exact directory listing. A second store opened on the
 * same path shows what was really saved, since the first could answer from memory.
 */
#include "core/FileIO.h"
#include "core/Time.h"
#include "platform/linux/JsonFileUserDefaults.h"
#include "support/FileAge.h"
#include "support/FixedWallClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qiro {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives no fixed order, so callers can compare the whole result
// and notice any stray file.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(JsonFileUserDefaults, ValuesSurviveReopening) {
    test::TempDir tmp;
    {
        // The inner scope destroys this store before the next one opens, so the values below can
        // only come from the file.
        JsonFileUserDefaults defaults(tmp / "defaults.json");
        defaults.set("frame", "0 0 800 600");
        defaults.set("flag", true);
        defaults.remove("flag");
    }
    JsonFileUserDefaults reopened(tmp / "defaults.json");
    EXPECT_EQ(reopened.string("frame"), "0 0 800 600");
    EXPECT_EQ(reopened.object("flag"), std::nullopt);
    EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"defaults.json"});
}

TEST(JsonFileUserDefaults, ABadFileIsMovedAsideBeforeTheFirstSave) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The object wrapped around it below adds one level, so the text is kMaxJsonDepth + 1 deep,
    // just over the limit.
    const std::string tooDeep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    for (const std::string& bad :
         {std::string("{\"frame\": "), std::string("[1]"), "{\"a\": " + deep + "}", "{\"a\": " + tooDeep + "}"}) {
        test::TempDir tmp;
        writeWholeFile(tmp / "defaults.json", bad);
        // A fixed clock makes the suffix of the moved file predictable: 1765000000123 returns in
        // the name checked below.
        FixedWallClock clock(1765000000123);
        JsonFileUserDefaults defaults(tmp / "defaults.json", clock);
        EXPECT_EQ(defaults.object("frame"), std::nullopt);
        EXPECT_EQ(readWholeFile(tmp / "defaults.json"), bad) << "opening never rewrites";
        defaults.set("frame", "1");
        defaults.set("other", "2");  // the first save moved the bad file aside; later ones simply replace
        EXPECT_EQ(readWholeFile(tmp / "defaults.json.corrupt-1765000000123"), bad);
        EXPECT_EQ(listing(tmp.path()),
                  (std::vector<std::string>{"defaults.json", "defaults.json.corrupt-1765000000123"}));
        EXPECT_EQ(JsonFileUserDefaults(tmp / "defaults.json").string("other"), "2");
    }
}

TEST(JsonFileUserDefaults, AFileAsDeepAsTheLimitIsRead) {
    test::TempDir tmp;
    // 512 levels in all, as every earlier build read them.
    const std::string deep = std::string(511, '[') + std::string(511, ']');
    writeWholeFile(tmp / "defaults.json", R"({"frame": "0 0 800 600", "a": )" + deep + "}");
    JsonFileUserDefaults defaults(tmp / "defaults.json");
    EXPECT_EQ(defaults.string("frame"), "0 0 800 600");
    // Forces a save: had the file been taken for a bad one, a .corrupt- file would now show in the
    // listing.
    defaults.set("other", "2");
    EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"defaults.json"});
    EXPECT_EQ(JsonFileUserDefaults(tmp / "defaults.json").string("frame"), "0 0 800 600");
}

TEST(JsonFileUserDefaults, AFileThatCannotBeReadIsNeverOverwritten) {
    // A folder in the file's place cannot be read, also by root (who runs the tests in CI).
    test::TempDir tmp;
    fs::create_directories(tmp / "defaults.json/inside");
    JsonFileUserDefaults defaults(tmp / "defaults.json");
    defaults.set("frame", "1");
    EXPECT_EQ(defaults.string("frame"), "1");  // kept in memory
    EXPECT_TRUE(fs::is_directory(tmp / "defaults.json/inside"));
    // A single entry means the folder was not moved aside either, and the failed save left no
    // temporary behind.
    EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"defaults.json"});
}

TEST(JsonFileUserDefaults, OpeningRemovesOnlyItsOwnStaleTemporaries) {
    test::TempDir tmp;
    const std::string old = ".defaults.json.tmp-E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const std::string fresh = ".defaults.json.tmp-0C247A3E-C36C-495A-93FC-E621E1F86E5F";
    const std::string foreign = ".settings.json.tmp-E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    for (const auto& name : {old, fresh, foreign}) writeWholeFile(tmp / name, "{}");
    // Just one name is both aged and prefixed for defaults.json: fresh is too young, and foreign
    // belongs to settings.json.
    test::makeFileOlder(tmp / old, 120);
    test::makeFileOlder(tmp / foreign, 120);
    JsonFileUserDefaults defaults(tmp / "defaults.json");
    // No defaults.json is listed, as opening alone does not create it.
    EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{fresh, foreign}));
}

}  // namespace
}  // namespace qiro
