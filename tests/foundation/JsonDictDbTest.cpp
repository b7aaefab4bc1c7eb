/*
 * Tests a store that keeps each named dictionary as one JSON file in a directory: what reads
 * return and log, how a change rewrites the whole file, and what survives a failure. The tests
 * call the store and then look at the directory itself, comparing file text, sorted listings and
 * captured log lines. Two subclasses override the read and replace steps to force failures or
 * record temporaries, and a fixed clock makes the names of files moved aside predictable.
 */
#include "core/Dispatch.h"
#include "core/Error.h"
#include "core/FileIO.h"
#include "foundation/JsonDictDb.h"
#include "support/FileAge.h"
#include "support/FixedWallClock.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <unistd.h>

using namespace qiro;
namespace fs = std::filesystem;

namespace {

// Directory iteration has no defined order, so the names are sorted to let callers compare against
// a literal list. Comparing the full listing also exposes leftover temporaries as extra names.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be read gives a marker text, so a comparison fails with a visible cause
// instead of throwing.
std::string fileText(const fs::path& file) { return readWholeFile(file).value_or("<unreadable>"); }

// Positions of the given keys in the text, which must be increasing for sorted output.
void expectInOrder(const std::string& text, const std::vector<std::string>& keys) {
    // Each search starts at the beginning of the text and finds the first quoted occurrence, so
    // the keys passed in must be distinct and must not appear earlier as string values. Starting
    // from 0 with a strict comparison works because an object's text opens with a brace, which
    // puts every key at 1 or later.
    size_t last = 0;
    for (const auto& key : keys) {
        const size_t at = text.find("\"" + key + "\"");
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key << " out of order in\n" << text;
        last = at;
    }
}

// A store whose replace step fails, as when the target cannot be replaced.
class FailingReplaceDb final : public JsonDictDb {
public:
    using JsonDictDb::JsonDictDb;
    bool failReplace = true;

protected:
    void replaceItem(const fs::path& temporary, const fs::path& target) override {
        // Throws without touching either path, so the temporary is still on disk and its removal
        // is left to the base class.
        if (failReplace) throw ErrorException(Error::fromErrno(EXDEV, "replace " + target.filename().string()));
        JsonDictDb::replaceItem(temporary, target);
    }
};

// A store that cannot read its files, as when they belong to another user (permissions do not bind root, who runs
// the tests in CI). It records the temporaries handed to the replace step.
class SeamDb final : public JsonDictDb {
public:
    using JsonDictDb::JsonDictDb;
    // Zero passes reads on to the real store; any other value is the errno that each read then
    // fails with.
    int readError = 0;
    std::vector<std::pair<std::string, std::string>> replaced;  // temporary's name and text

protected:
    std::optional<std::string> readItem(const fs::path& file, int* errorCode) const override {
        if (readError == 0) return JsonDictDb::readItem(file, errorCode);
        *errorCode = readError;
        return std::nullopt;
    }
    void replaceItem(const fs::path& temporary, const fs::path& target) override {
        // Recorded before the base call, because a successful replace leaves no file under the
        // temporary's name.
        replaced.emplace_back(temporary.filename().string(), fileText(temporary));
        JsonDictDb::replaceItem(temporary, target);
    }
};

}  // namespace

TEST(JsonDictDb, MissingDictionaryReadsEmptyWithoutALogLineOrAFile) {
    test::TempDir tmp;
    JsonDictDb db(tmp / "store/dict");
    EXPECT_TRUE(fs::is_directory(tmp / "store/dict"));  // created with the store
    // Capturing starts once the store is open, so the check for no lines covers just the two
    // reads.
    test::LogCapture log;
    EXPECT_EQ(db.read("settings"), Json::object());
    EXPECT_EQ(db.get("settings", "locale"), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(tmp / "store/dict/settings.json"));
}

TEST(JsonDictDb, BadFilesReadAsEmptyWithAWarning) {
    test::TempDir tmp;
    JsonDictDb db(tmp.path());
    struct Case { std::string content; std::string linePrefix; };
    // The array parses and is then turned down for its shape, which earns it a message of its own.
    // The bare number is refused one step earlier, as a failed read. The byte \xff can never occur
    // in valid UTF-8, so the last case fails on encoding although its JSON structure is sound.
    const Case cases[] = {
        {"[1, 2]", "[WARN][JsonDictDb] non-object payload at d.json"},
        {"{\"a\": ", "[WARN][JsonDictDb] read failed d.json: "},
        {"", "[WARN][JsonDictDb] read failed d.json: "},
        {"42", "[WARN][JsonDictDb] read failed d.json: "},  // no fragments
        {"{\"a\": \"\xff\"}", "[WARN][JsonDictDb] read failed d.json: "},
    };
    for (const auto& c : cases) {
        writeWholeFile(tmp / "d.json", c.content);
        test::LogCapture log;
        EXPECT_EQ(db.read("d"), Json::object()) << c.content;
        ASSERT_EQ(log.lines().size(), 1u) << c.content;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. The parser's own wording after the prefix is left open.
        EXPECT_EQ(log.lines()[0].rfind(c.linePrefix, 0), 0u) << log.lines()[0];
        EXPECT_EQ(fileText(tmp / "d.json"), c.content);  // reading never repairs
    }
    // The file has to go first, since a directory cannot be created over it.
    fs::remove(tmp / "d.json");
    fs::create_directory(tmp / "d.json");  // a folder where the file belongs
    test::LogCapture log;
    EXPECT_EQ(db.read("d"), Json::object());
    EXPECT_TRUE(log.containsSubstring("read failed d.json: "));
}

TEST(JsonDictDb, ChangesReadModifyAndWriteTheWholeDictionary) {
    test::TempDir tmp;
    JsonDictDb db(tmp.path());
    EXPECT_TRUE(db.set("kv", "b", 1));
    EXPECT_TRUE(db.set("kv", "a", Json::array({1.5, true, nullptr, "x"})));
    // The merge overwrites b, adds c and leaves a alone: from a and b = 1 the file goes to a, b =
    // 2 and c.
    EXPECT_TRUE(db.merge("kv", Json{{"b", 2}, {"c", Json{{"n", 1}}}}));
    EXPECT_EQ(db.read("kv"), (Json{{"a", Json::array({1.5, true, nullptr, "x"})}, {"b", 2}, {"c", Json{{"n", 1}}}}));
    // Integer, float and Bool stay apart on the way through the file.
    EXPECT_TRUE(db.get("kv", "b")->is_number_integer());
    EXPECT_TRUE(db.get("kv", "a")->at(0).is_number_float());

    EXPECT_TRUE(db.remove("kv", "b"));
    EXPECT_EQ(db.get("kv", "b"), std::nullopt);
    EXPECT_TRUE(db.remove("other", "absent"));  // written even when the key was absent
    EXPECT_EQ(parseJson(fileText(tmp / "other.json")), Json::object());
    EXPECT_TRUE(db.clear("kv"));
    EXPECT_EQ(parseJson(fileText(tmp / "kv.json")), Json::object());

    // A change made on disk by someone else is seen at the next read.
    writeWholeFile(tmp / "kv.json", R"({"outside": true})");
    EXPECT_EQ(db.get("kv", "outside"), Json(true));
    EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"kv.json", "other.json"}));  // no temporary left
}

TEST(JsonDictDb, WritesPrettySortedKeysAtEveryLevel) {
    test::TempDir tmp;
    JsonDictDb db(tmp.path());
    // Keys go in out of order at the top, in nested objects and in an object inside an array, so
    // each level has something to sort.
    OrderedJson unsorted = OrderedJson::object();
    unsorted["zeta"] = 1;
    unsorted["alpha"] = OrderedJson{{"yy", 1}, {"bb", OrderedJson{{"q", 1}, {"c", 2}}}, {"aa", 3}};
    unsorted["mid"] = OrderedJson::array({OrderedJson{{"z", 1}, {"a", 2}}});
    ASSERT_TRUE(db.write("doc", Json::parse(unsorted.dump())));
    const std::string text = fileText(tmp / "doc.json");
    // The list follows the text from top to bottom: inside alpha come aa, then bb with its c and
    // q, then yy; after that mid with a and z, and zeta last.
    expectInOrder(text, {"alpha", "aa", "bb", "c", "q", "yy", "mid", "a", "z", "zeta"});
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 10);  // one member per line
    EXPECT_EQ(Json::parse(text), Json::parse(unsorted.dump()));

    // Keys added later through set land in order too.
    ASSERT_TRUE(db.set("doc", "beta", Json{{"k2", 0}, {"k1", 0}}));
    expectInOrder(fileText(tmp / "doc.json"), {"alpha", "beta", "k1", "k2", "mid", "zeta"});
}

TEST(JsonDictDb, FailedWritesKeepTheOldFileAndLeaveNoTemporary) {
    test::TempDir tmp;
    FailingReplaceDb db(tmp.path());
    // The first write must succeed, or there would be no old file to keep.
    db.failReplace = false;
    ASSERT_TRUE(db.set("settings", "locale", "en"));
    const std::string before = fileText(tmp / "settings.json");

    db.failReplace = true;
    {
        test::LogCapture log;
        EXPECT_FALSE(db.set("settings", "locale", "fr"));
        // Clearing ends in the same replace step, so it fails and logs as set does: two calls, two
        // lines.
        EXPECT_FALSE(db.clear("settings"));
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("[ERROR][JsonDictDb] write failed settings.json: ", 0), 0u) << lines[0];
    }
    EXPECT_EQ(fileText(tmp / "settings.json"), before);
    EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"settings.json"});

    // Serialization failure (text that is not UTF-8).
    db.failReplace = false;
    test::LogCapture log;
    // The byte \xc3 opens a two-byte UTF-8 sequence, but \x28 is a plain parenthesis and not a
    // continuation byte. The replace step works again at this point, so the failure comes from
    // turning the value into text.
    EXPECT_FALSE(db.set("settings", "bad", std::string("\xc3\x28")));
    EXPECT_TRUE(log.containsSubstring("[ERROR][JsonDictDb] write failed settings.json: "));
    EXPECT_EQ(fileText(tmp / "settings.json"), before);
    EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"settings.json"});
}

TEST(JsonDictDb, ReadOnlyFolderKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    test::TempDir tmp;
    JsonDictDb db(tmp / "dict");
    ASSERT_TRUE(db.set("kv", "a", 1));
    const std::string before = fileText(tmp / "dict/kv.json");
    // Without write permission on the folder no new file can be created in it, while read and
    // execute still let the store open the existing one.
    fs::permissions(tmp / "dict", fs::perms::owner_read | fs::perms::owner_exec);
    test::LogCapture log;
    EXPECT_FALSE(db.set("kv", "a", 2));
    // Given back before the checks, and so that the temporary directory can be deleted at the end.
    fs::permissions(tmp / "dict", fs::perms::owner_all);
    EXPECT_TRUE(log.containsSubstring("[ERROR][JsonDictDb] write failed kv.json: "));
    EXPECT_EQ(fileText(tmp / "dict/kv.json"), before);
    EXPECT_EQ(listing(tmp / "dict"), std::vector<std::string>{"kv.json"});
}

TEST(JsonDictDb, BadFileIsMovedAsideBeforeTheNextWriteReplacesIt) {
    test::TempDir tmp;
    FixedWallClock clock(1765000000123);
    JsonDictDb db(tmp.path(), clock);
    const std::string broken = "{\"locale\": \"en\", oops";
    writeWholeFile(tmp / "settings.json", broken);

    test::LogCapture log;
    ASSERT_TRUE(db.set("settings", "theme", "dark"));
    // Only the new key is present: broken content counts as empty and is not salvaged, so the old
    // locale survives in the moved copy alone.
    EXPECT_EQ(parseJson(fileText(tmp / "settings.json")), (Json{{"theme", "dark"}}));
    EXPECT_EQ(fileText(tmp / "settings.json.corrupt-1765000000123"), broken);
    EXPECT_TRUE(log.contains(
        "[WARN][JsonDictDb] moved unreadable settings.json aside to settings.json.corrupt-1765000000123"));

    // A second bad file in the same millisecond does not overwrite the first copy; clear and write count too.
    writeWholeFile(tmp / "settings.json", "[]");
    ASSERT_TRUE(db.clear("settings"));
    // The clock still gives 1765000000123 and that name is taken, so the number goes up by one.
    // The text moved here is well-formed JSON, but being an array it is as bad as a broken file.
    EXPECT_EQ(fileText(tmp / "settings.json.corrupt-1765000000124"), "[]");
    EXPECT_EQ(fileText(tmp / "settings.json.corrupt-1765000000123"), broken);

    // A good file is simply replaced.
    ASSERT_TRUE(db.write("settings", Json{{"x", 1}}));
    EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"settings.json", "settings.json.corrupt-1765000000123",
                                                             "settings.json.corrupt-1765000000124"}));
}

// Unlike bad content, which is moved aside and replaced, a file that cannot be read may still hold
// good data, so the store refuses to write over it.
TEST(JsonDictDb, AFileThatCannotBeReadIsKeptAndWritesFail) {
    struct Case { const char* what; int readError; bool folder; std::string reason; };
    const Case cases[] = {
        {"no permission", EACCES, false, "Permission denied"},
        {"a folder in the file's place", 0, true, "Is a directory"},
    };
    for (const auto& c : cases) {
        test::TempDir tmp;
        SeamDb db(tmp.path());
        if (c.folder) {
            // The inner folder gives the directory some content, whose survival is checked further
            // down.
            fs::create_directories(tmp / "settings.json/inside");
        } else {
            writeWholeFile(tmp / "settings.json", R"({"locale": "fr"})");
        }
        // Stays 0 in the folder case, where the real read step runs and fails by itself.
        db.readError = c.readError;
        test::LogCapture log;
        EXPECT_FALSE(db.set("settings", "theme", "dark")) << c.what;
        EXPECT_FALSE(db.clear("settings")) << c.what;
        // Each change first tries to read and then refuses to write, so two calls leave two pairs
        // of lines. Comparing the whole log pins their order and number as well as their text.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "[WARN][JsonDictDb] read failed settings.json: " + c.reason,
                                   "[ERROR][JsonDictDb] write failed settings.json: the existing file cannot be read: " +
                                       c.reason,
                                   "[WARN][JsonDictDb] read failed settings.json: " + c.reason,
                                   "[ERROR][JsonDictDb] write failed settings.json: the existing file cannot be read: " +
                                       c.reason,
                               }))
            << c.what;
        // Nothing moved aside, nothing replaced, no temporary.
        EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"settings.json"}) << c.what;
        if (c.folder) {
            EXPECT_TRUE(fs::is_directory(tmp / "settings.json/inside"));
        } else {
            EXPECT_EQ(fileText(tmp / "settings.json"), R"({"locale": "fr"})");
        }
        // Once readable again, writes go through and keep its content.
        if (!c.folder) {
            db.readError = 0;
            EXPECT_TRUE(db.set("settings", "theme", "dark"));
            EXPECT_EQ(db.read("settings"), (Json{{"locale", "fr"}, {"theme", "dark"}}));
        }
    }
}

TEST(JsonDictDb, TheTemporaryIsNamedAfterTheFileAndHoldsTheWholeText) {
    test::TempDir tmp;
    SeamDb db(tmp.path());
    ASSERT_TRUE(db.set("settings", "locale", "en"));
    ASSERT_EQ(db.replaced.size(), 1u);
    // The whole name must match, with exactly eight uppercase hex digits at the end, as in
    // settings.json.tmp.1A2B3C4D.
    EXPECT_TRUE(std::regex_match(db.replaced[0].first, std::regex(R"(settings\.json\.tmp\.[0-9A-F]{8})")))
        << db.replaced[0].first;
    // The text was taken before the replace, so equality shows the temporary was already complete
    // when it was put in place.
    EXPECT_EQ(db.replaced[0].second, fileText(tmp / "settings.json"));
    EXPECT_TRUE(JsonDictDb::isTemporaryName(db.replaced[0].first));
}

TEST(JsonDictDb, OpeningTheStoreRemovesItsOwnStaleTemporaries) {
    test::TempDir tmp;
    const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    // The last name wraps a store temporary in a leading dot and a .tmp- tail. The kept list has
    // the same wrapping around plain settings.json, so it is the inner name that decides.
    const std::vector<std::string> old = {"settings.json.tmp.1A2B3C4D", "kv.json.tmp.00000000",
                                          ".settings.json.tmp.1A2B3C4D.tmp-" + uuid};
    const std::vector<std::string> kept = {
        "kv.json.tmp.0000ABCD",          // written moments ago: a writer may still be at work
        "settings.json.tmp.1a2b3c4d",    // names the store does not make
        "settings.json.tmp.1A2B3C4",
        "notes.tmp",
        ".settings.json.tmp-" + uuid,    // another owner's temporary
        "settings.json.corrupt-1765000000123",
        "settings.json",
    };
    for (const auto& name : old) writeWholeFile(tmp / name, "{}");
    for (const auto& name : kept) writeWholeFile(tmp / name, "{}");
    for (const auto& name : old) test::makeFileOlder(tmp / name, 120);
    // These are made far older than the removed files, so their names and not their age must be
    // what saves them. The one left out has a valid temporary name and is saved by its age alone.
    for (const auto& name : kept) {
        if (name != "kv.json.tmp.0000ABCD") test::makeFileOlder(tmp / name, 3600);
    }
    // Opening the store does the cleaning, so the files and their ages have to be in place before
    // this line.
    JsonDictDb db(tmp.path());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(tmp.path()), expected);
}

TEST(JsonDictDb, NestingUpToTheLimitIsKeptAndDeeperIsBadAndMovedAside) {
    // Builds nested empty arrays: two levels give [[]].
    auto arrays = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The store object is one level: a value of 511 levels makes a file of 512, the deepest read, as every earlier
    // build of the store has read it.
    {
        test::TempDir tmp;
        JsonDictDb db(tmp.path());
        writeWholeFile(tmp / "kv.json", "{\"a\": " + arrays(511) + "}");
        ASSERT_TRUE(db.set("kv", "b", 1));
        const Json dict = db.read("kv");
        EXPECT_EQ(dict.at("b"), 1);
        // The two checks together fix the depth at exactly 511: deeper than 510, but not deeper
        // than 511.
        EXPECT_TRUE(nestsDeeperThan(dict.at("a"), 510));
        EXPECT_FALSE(nestsDeeperThan(dict.at("a"), 511));
        EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"kv.json"});
        // A value that would make the file deeper is not written: it could not be read again.
        test::LogCapture log;
        // The 512 arrays plus the store object would make 513 levels, one too many. The dictionary
        // read afterwards must equal the one from before.
        EXPECT_FALSE(db.set("kv", "c", *parseJson(arrays(512))));
        EXPECT_TRUE(log.contains("[ERROR][JsonDictDb] write failed kv.json: nested deeper than 512 levels"));
        EXPECT_EQ(db.read("kv"), dict);
    }
    // With the object around them, 512 arrays are the smallest depth past the limit. The 100000
    // case is deep enough that a parser recursing without a limit could run out of stack.
    for (const size_t levels : {size_t{100000}, size_t{512}}) {
        test::TempDir tmp;
        FixedWallClock clock(1765000000123);
        JsonDictDb db(tmp.path(), clock);
        const std::string text = "{\"a\": " + arrays(levels) + "}";
        writeWholeFile(tmp / "kv.json", text);
        test::LogCapture log;
        EXPECT_EQ(db.read("kv"), Json::object()) << levels;
        EXPECT_TRUE(log.contains("[WARN][JsonDictDb] read failed kv.json: nested deeper than 512 levels")) << levels;
        ASSERT_TRUE(db.set("kv", "b", 1));
        EXPECT_EQ(db.read("kv"), (Json{{"b", 1}}));
        EXPECT_EQ(fileText(tmp / "kv.json.corrupt-1765000000123"), text);
    }
}

TEST(JsonDictDb, NamesMustBeSinglePathComponents) {
    test::TempDir tmp;
    fs::create_directories(tmp / "dict");
    // Sits beside the store's folder, exactly where the name ../outside would lead if it were
    // simply joined to the path.
    writeWholeFile(tmp / "outside.json", R"({"secret": 1})");
    JsonDictDb db(tmp / "dict");
    // The last name gives its length of 3 explicitly, since the zero byte would otherwise end the
    // string after the a.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../outside", "a/b", "/abs", std::string("a\0b", 3)}) {
        // A fresh capture for each name keeps the lines logged for one from satisfying the checks
        // for the next.
        test::LogCapture log;
        EXPECT_EQ(db.read(name), Json::object()) << name;
        EXPECT_FALSE(db.set(name, "k", 1)) << name;
        EXPECT_FALSE(db.clear(name)) << name;
        EXPECT_TRUE(log.containsSubstring("[WARN][JsonDictDb] read failed ")) << name;
        EXPECT_TRUE(log.containsSubstring("[ERROR][JsonDictDb] write failed ")) << name;
    }
    // A refused name must not leave even an empty file or a subfolder behind.
    EXPECT_TRUE(fs::is_empty(tmp / "dict"));
    EXPECT_EQ(fileText(tmp / "outside.json"), R"({"secret": 1})");
}

// "w<writer>_<key>", built by appending (GCC 12 at -O3 misreads a chain of string concatenations as an overflow).
std::string keyOf(int writer, int key) {
    std::string out = "w";
    out += std::to_string(writer);
    out += '_';
    out += std::to_string(key);
    return out;
}

TEST(JsonDictDb, ConcurrentWritersOfOneStoreLoseNoKey) {
    test::TempDir tmp;
    JsonDictDb db(tmp.path());
    // Gives 8 * 25 = 200 distinct keys, all in one dictionary.
    constexpr int kWriters = 8, kKeysEach = 25;
    DispatchGroup group;
    for (int w = 0; w < kWriters; ++w) {
        group.async(TaskPool::shared(), [&db, w] {
            // Each change reads the file, alters the dictionary and writes it all back, so two
            // running at once could drop each other's keys. Submitting every change as a barrier
            // on the store's queue keeps it exclusive, while reads go through plain sync.
            for (int k = 0; k < kKeysEach; ++k) {
                const std::string key = keyOf(w, k);
                // Keys 4, 9, 14, 19 and 24 of each writer go through merge and the other twenty
                // through set, so both kinds of change compete.
                if (k % 5 == 4)
                    db.queue().barrierSync([&] { db.merge("shared", Json{{key, k}}); });
                else
                    db.queue().barrierSync([&] { db.set("shared", key, k); });
                db.queue().sync([&] { (void)db.read("shared"); });  // readers overlap the writers
            }
        });
    }
    // Turns a deadlock into a failure after 60 seconds, and keeps the checks below from judging an
    // unfinished dictionary.
    ASSERT_TRUE(group.wait(std::chrono::milliseconds(60000)));
    const Json all = db.read("shared");
    EXPECT_EQ(all.size(), static_cast<size_t>(kWriters * kKeysEach));
    // The values written run from 0 to 24, so the default of -1 can only mean a lost key.
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeysEach; ++k)
            EXPECT_EQ(all.value(keyOf(w, k), -1), k);
    EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"shared.json"});
}
