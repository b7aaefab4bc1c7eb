/*
 * Exercises small helpers: path components, JSON text and nesting, Base64, MD5, UUIDs, time
 * formats, file writing and error text. Several tests walk a table of inputs and expected results
 * and print the failing case. Each file test works in a temporary folder of its own, and several
 * also check what is left there, so a forgotten temporary fails them. The time test changes the
 * time zone of the whole process.
 */
#include "core/Base64.h"
#include "core/Error.h"
#include "core/FileIO.h"
#include "core/Json.h"
#include "core/Md5.h"
#include "core/PathComponent.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "support/FileAge.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace qiro;

TEST(PathComponent, AcceptsOnlySingleComponents) {
    // The name is a `std::string` because one case holds a zero byte; as a C string it would end
    // at "a" and count as a good name.
    struct Case { std::string name; bool ok; };
    const Case cases[] = {{"", false}, {".", false}, {"..", false}, {"a/b", false}, {"/", false},
                          {std::string("a\0b", 3), false}, {"...", true}, {".hidden", true},
                          {"20261216_105958_abc", true}, {"name with space", true}, {"..a", true}};
    for (const auto& c : cases) EXPECT_EQ(isSinglePathComponent(c.name), c.ok) << c.name;
}

TEST(Json, PageTextEscapesLineSeparatorsAndRefusesUnsafeValues) {
    // The value holds the two separators as real characters, while the raw string below expects
    // them as backslash escapes. JSON allows them bare, but older JavaScript ended a line at them
    // even inside a string.
    Json v = {{"s", "a\u2028b\u2029c\"\\"}};
    auto text = toPageText(v);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"s":"a\u2028b\u2029c\"\\"})");
    EXPECT_EQ(parseJson(*text)->at("s"), v["s"]);  // decodes back to the same value

    // Infinity and NaN have no JSON form, and the third value is not UTF-8.
    EXPECT_FALSE(toPageText(Json{{"n", std::numeric_limits<double>::infinity()}}));
    EXPECT_FALSE(toPageText(Json::array({std::nan("")})));
    EXPECT_FALSE(toPageText(Json{{"k", std::string("\xff\xfe")}}));
    Json badKey = Json::object();
    // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one. Keys are checked as values
    // are.
    badKey[std::string("\xc3\x28")] = 1;
    EXPECT_FALSE(toPageText(badKey));
    // Int, double and bool stay apart.
    EXPECT_EQ(*toPageText(Json::array({1, 1.5, true})), "[1,1.5,true]");
}

// `levels` arrays, each holding the next; built without recursion.
static Json nestedArrays(size_t levels) {
    // The innermost array counts as the first level, so 3 gives [[[]]], and both 0 and 1 give [].
    Json value = Json::array();
    for (size_t i = 1; i < levels; ++i) {
        Json outer = Json::array();
        // Moved, since a copy would walk the whole nest again at each level.
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

TEST(Json, NestingIsCheckedWithoutRecursion) {
    struct Case { Json value; size_t limit; bool deeper; };
    // A plain value has depth 0 and an empty array 1. In the object with "a" and "c" the levels
    // are object, array, object, array, so it is deeper than 3 but not than 4.
    const Case cases[] = {
        {Json(1), 0, false},
        {Json::array(), 0, true},
        {Json::array(), 1, false},
        {Json::parse("[[]]"), 1, true},
        {Json::parse(R"({"a":[1,{"b":[]}],"c":2})"), 3, true},
        {Json::parse(R"({"a":[1,{"b":[]}],"c":2})"), 4, false},
        {nestedArrays(100000), 99999, true},
        {nestedArrays(100000), 100000, false},
    };
    for (const auto& c : cases) EXPECT_EQ(nestsDeeperThan(c.value, c.limit), c.deeper) << c.limit;

    // Values for pages stop at kMaxJsonDepth, messages around them at kMaxMessageJsonDepth: their serializer
    // recurses once per level.
    EXPECT_TRUE(toPageText(nestedArrays(kMaxJsonDepth)));
    EXPECT_FALSE(toPageText(nestedArrays(kMaxJsonDepth + 1)));
    EXPECT_TRUE(toPageText(nestedArrays(kMaxMessageJsonDepth), kMaxMessageJsonDepth));
    EXPECT_FALSE(toPageText(nestedArrays(kMaxMessageJsonDepth + 1), kMaxMessageJsonDepth));
    // Has to be refused before serializing starts, as recursion this deep could exhaust the stack.
    EXPECT_FALSE(toPageText(nestedArrays(100000)));
    Json wide = Json::object();
    wide["deep"] = nestedArrays(100000);
    EXPECT_FALSE(isPageSafe(wide));
}

TEST(Json, DocumentsNestedDeeperThanTheLimitAreBroken) {
    // Puts `inner` inside the innermost pair: 2 levels around 1 give [[1]].
    auto nestedText = [](size_t levels, std::string_view inner = "") {
        return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
    };
    struct Case {
        std::string text;
        bool parses;
    };
    // The object around the arrays counts as a level too, so one array fewer fits inside it. In
    // the last case the closing brackets stand in a string and lower nothing, so the [] after it
    // is one level too deep.
    const Case cases[] = {
        {nestedText(kMaxJsonDepth), true},
        {nestedText(kMaxJsonDepth + 1), false},
        {nestedText(100000), false},
        {"{\"a\":" + nestedText(kMaxJsonDepth - 1) + "}", true},
        {"{\"a\":" + nestedText(kMaxJsonDepth) + "}", false},
        // Brackets inside strings, escaped quotes included, are text, not nesting.
        {nestedText(1, "\"" + std::string(100000, '[') + "\""), true},
        {nestedText(1, "\"\\\"" + std::string(300, '{') + "\", \"\\\\\""), true},
        {nestedText(kMaxJsonDepth, "\"]]]]\",[]"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseJson(c.text).has_value(), c.parses) << c.text.substr(0, 40);
        EXPECT_EQ(parseOrderedJson(c.text).has_value(), c.parses) << c.text.substr(0, 40);
    }
    // [[]] has two levels, and the limit is the deepest level still accepted.
    EXPECT_FALSE(parseJson("[[]]", 1));
    EXPECT_TRUE(parseJson("[[]]", 2));
    // A reader that checks the depth itself may take any.
    const auto deep = parseJson(nestedText(100000), kAnyJsonDepth);
    ASSERT_TRUE(deep);
    EXPECT_TRUE(nestsDeeperThan(*deep, 99999));
}

TEST(Json, Utf8Validation) {
    EXPECT_TRUE(isValidUtf8("plain ascii"));
    EXPECT_TRUE(isValidUtf8("\xe4\xb8\xad\xf0\x9f\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(isValidUtf8("\xe4\xb8"));          // truncated
}

TEST(Json, FileTextIsPrettyAndSorted) {
    // The keys arrive as b, a and z, a, so the expected text shows that they are sorted at each
    // level. It also has no newline at the end.
    Json v = Json::parse(R"({"b":{"z":1,"a":2},"a":[3]})");
    EXPECT_EQ(toFileText(v), "{\n  \"a\": [\n    3\n  ],\n  \"b\": {\n    \"a\": 2,\n    \"z\": 1\n  }\n}");
    EXPECT_FALSE(parseJson("{bad"));
    EXPECT_EQ(toScriptString("x\u2028\"y"), R"("x\u2028\"y")");
}

TEST(Base64, RoundTripsAndRejectsGarbage) {
    // The lengths cover each kind of padding: two signs, one and none. The last entry holds a zero
    // byte, so it needs its length given: 00 FF splits into the six-bit values 0, 15 and 60, which
    // are A, P and 8.
    const std::pair<std::string, std::string> table[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff", 2), "AP8="}};
    for (const auto& [plain, coded] : table) {
        EXPECT_EQ(base64Encode(plain), coded);
        EXPECT_EQ(base64Decode(coded), plain);
    }
    EXPECT_EQ(base64Decode("Zm8"), "fo");  // padding optional
    EXPECT_FALSE(base64Decode("Zm9v!"));
    // One character carries six bits, too few for a byte. The next case has data after the
    // padding.
    EXPECT_FALSE(base64Decode("Z"));
    EXPECT_FALSE(base64Decode("Zg=a"));
}

TEST(Md5, KnownDigests) {
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // 56 bytes, one marker byte and 8 bytes of length make 65, one more than a block holds.
    EXPECT_EQ(md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");  // padding spills into a 2nd block
    EXPECT_EQ(md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Uuid, FormatAndVersion) {
    // The fixed 4 is the version and the 8, 9, A or B the variant. Only capitals match, the form
    // that the names of temporaries below are also held to.
    const std::regex pattern("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    auto a = makeUuid(), b = makeUuid();
    EXPECT_TRUE(std::regex_match(a, pattern)) << a;
    EXPECT_NE(a, b);
    // The bound itself is excluded: 0 to 6 may come up, never 7.
    for (int i = 0; i < 1000; ++i) EXPECT_LT(randomBelow(7), 7u);
}

TEST(Time, LocalStampPattern) {
    // Local times depend on the zone, so it is pinned to UTC; `tzset` makes the C library take it
    // up. It stays set for the tests that follow in the same process.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2026-12-16 10:59:58.123 UTC
    const int64_t ms = 1797418798123;
    EXPECT_EQ(formatLocalTime(ms, "yyyyMMdd_HHmmss"), "20261216_105958");
    EXPECT_EQ(formatLocalTime(ms, "yyyy-MM-dd HH:mm:ss.SSS"), "2026-12-16 10:59:58.123");
    EXPECT_EQ(formatIso8601(ms), "2026-12-16T10:59:58.123Z");
    EXPECT_EQ(formatIso8601Seconds(ms), "2026-12-16T10:59:58Z");
    // One millisecond before 1970 belongs to the second before it. Dividing towards zero would
    // give 00:00:00 of 1970 instead.
    EXPECT_EQ(formatIso8601Seconds(-1), "1969-12-31T23:59:59Z");
}

TEST(FileIO, AtomicWriteReplacesAndLeavesNoTemporary) {
    test::TempDir dir;
    const auto file = dir / "a.json";
    writeFileAtomically(file, "one");
    writeFileAtomically(file, "two");
    EXPECT_EQ(readWholeFile(file), "two");
    size_t count = 0;
    // The file itself is the one entry expected; a temporary left behind would make two.
    for (auto& e : std::filesystem::directory_iterator(dir.path())) { (void)e; ++count; }
    EXPECT_EQ(count, 1u);
}

TEST(FileIO, FailedReplaceKeepsTargetAndLeavesNoTemporary) {
    // A folder in the target's place makes the final rename fail, also when running as root.
    test::TempDir dir;
    const auto target = dir / "a.json";
    // The folder is not empty, so its content also shows that the failed replacement removed
    // nothing.
    std::filesystem::create_directories(target / "kept");
    EXPECT_THROW(writeFileAtomically(target, "new"), ErrorException);
    EXPECT_TRUE(std::filesystem::is_directory(target / "kept"));
    size_t count = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) { (void)e; ++count; }
    // The iterator does not descend, so the one entry is the folder "a.json" and "kept" is not
    // counted.
    EXPECT_EQ(count, 1u);
}

TEST(FileIO, AtomicWriteIntoMissingFolderThrowsPosixError) {
    test::TempDir dir;
    try {
        writeFileAtomically(dir / "missing" / "a", "x");
        // Reached only when nothing was thrown.
        FAIL();
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error().domain, "POSIX");
        EXPECT_EQ(e.error().code, ENOENT);
    }
}

TEST(FileIO, AtomicTemporaryNamesAreRecognisedExactly) {
    const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    EXPECT_EQ(atomicTemporaryTarget(atomicTemporaryName("a.json")), "a.json");
    struct Case { std::string name; std::optional<std::string> target; };
    // A name counts only as a dot, the target, ".tmp-" and a whole UUID in capitals with nothing
    // after it. Each refused case breaks one of these.
    const Case cases[] = {
        {".a.json.tmp-" + uuid, "a.json"},
        {"..tmp-" + uuid, std::nullopt},  // no target name
        {"a.json.tmp-" + uuid, std::nullopt},  // not hidden
        {".a.json.tmp-" + std::string("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), std::nullopt},
        {".a.json.tmp-" + uuid.substr(1), std::nullopt},
        {".a.json.tmp-" + uuid + "x", std::nullopt},
        {".a.json.tmp_" + uuid, std::nullopt},
        {".a.json", std::nullopt},
    };
    for (const auto& c : cases) {
        auto target = atomicTemporaryTarget(c.name);
        EXPECT_EQ(target ? std::optional<std::string>(*target) : std::nullopt, c.target) << c.name;
    }
}

TEST(FileIO, SweepRemovesOnlyOldTemporariesTheOwnerNames) {
    test::TempDir dir;
    const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const std::string old = ".a.json.tmp-" + uuid;
    const std::string fresh = atomicTemporaryName("a.json");
    const std::string foreign = ".b.json.tmp-" + uuid;                              // another owner's target
    const std::string folder = ".a.json.tmp-0C247A3E-C36C-495A-93FC-E621E1F86E5F";  // not a regular file
    const std::string link = ".a.json.tmp-93FC0C24-C36C-495A-93FC-E621E1F86E5F";    // nor is a link
    for (const auto& name : {old, fresh, foreign}) writeWholeFile(dir / name, "x");
    std::filesystem::create_directory(dir / folder);
    std::filesystem::create_symlink(dir / "elsewhere", dir / link);
    // 120 is past the age at which a temporary counts as stale and 30 is not, so `fresh` stays for
    // its age alone and the other three for what they are.
    for (const auto& name : {old, foreign, folder, link}) test::makeFileOlder(dir / name, 120);
    test::makeFileOlder(dir / fresh, 30);

    // The sweep leaves it to this callback to say whose a temporary is; `foreign` is just as old
    // but has another target.
    const auto isOwn = [](std::string_view name) {
        auto target = atomicTemporaryTarget(name);
        return target && *target == "a.json";
    };
    EXPECT_EQ(removeStaleTemporaries(dir.path(), isOwn), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / old));
    // The link points to nothing, so a check that followed it would report it missing;
    // `symlink_status` looks at the link itself.
    for (const auto& name : {fresh, foreign, folder, link})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir / name))) << name;
    // A folder that does not exist is nothing to sweep: the count is 0 and nothing is thrown.
    EXPECT_EQ(removeStaleTemporaries(dir / "missing", isOwn), 0u);
}

// A new file takes the first free name drawn: a taken name, a link planted under one included, is skipped and never
// replaced or written through; every failure leaves nothing behind.
TEST(FileIO, WriteUnderFreeNameNeverReplacesAFileAndLeavesNothingOnFailure) {
    test::TempDir dir;
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    writeWholeFile(dir / "a", "theirs");
    // The link's target does not exist, so a check that follows links would take "b" for free, and
    // a plain open for writing would create "elsewhere".
    std::filesystem::create_symlink(dir / "elsewhere", dir / "b");
    // Attempts count from 0 and give a, b, c and so on. With a and b taken, three attempts are
    // just enough to reach c.
    const auto draw = [](int attempt) { return std::string(1, static_cast<char>('a' + attempt)); };
    EXPECT_EQ(writeFileUnderFreeName(dir.path(), draw, 3, "ours"), dir / "c");
    EXPECT_EQ(readWholeFile(dir / "a"), "theirs");
    EXPECT_EQ(readWholeFile(dir / "c"), "ours");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "c").c_str(), &st), 0);
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // new file has mode 0644, with 077 it has 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    EXPECT_EQ(listing(), (std::vector<std::string>{"a", "b", "c"}));

    // An empty file claims a name for a writer that replaces it.
    const auto claimed = claimFreeName(dir.path(), draw, 4);
    EXPECT_EQ(claimed, dir / "d");
    ASSERT_EQ(::lstat(claimed.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // A claimed file is open to its owner only, unlike the 0644 of a file written with its
    // content.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Case {
        const char* name;
        std::filesystem::path folder;
        int code;
    };
    // By now a to d all exist, so four draws find no free name. Both functions must report the
    // same code and leave the listing as it was.
    const Case cases[] = {
        {"every draw taken", dir.path(), EEXIST},
        {"no folder", dir / "missing", ENOENT},
    };
    for (const auto& c : cases) {
        for (const bool claim : {false, true}) {
            try {
                if (claim)
                    claimFreeName(c.folder, draw, 4);
                else
                    writeFileUnderFreeName(c.folder, draw, 4, "x");
                ADD_FAILURE() << c.name;
            } catch (const ErrorException& e) {
                EXPECT_EQ(e.error().code, c.code) << c.name;
            }
            EXPECT_EQ(listing(), (std::vector<std::string>{"a", "b", "c", "d"})) << c.name;
        }
    }
}

TEST(FileIO, MoveAsideNeverReplacesAnEarlierCopy) {
    test::TempDir dir;
    writeWholeFile(dir / "a.json", "first");
    EXPECT_EQ(moveFileAside(dir / "a.json", 100), dir / "a.json.corrupt-100");
    writeWholeFile(dir / "a.json", "second");
    // The name with 100 is taken by the first copy, so the number goes up until one is free.
    EXPECT_EQ(moveFileAside(dir / "a.json", 100), dir / "a.json.corrupt-101");
    EXPECT_EQ(readWholeFile(dir / "a.json.corrupt-100"), "first");
    EXPECT_EQ(readWholeFile(dir / "a.json.corrupt-101"), "second");
    try {
        // The file was moved away just above, so there is nothing left to move.
        moveFileAside(dir / "a.json", 100);
        FAIL();
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error().code, ENOENT);
    }
}

TEST(Error, ChainText) {
    // The cause hangs on the outer error by a shared pointer. The text runs from the outside in,
    // each message followed by its domain and code.
    auto inner = std::make_shared<Error>("POSIX", 2, "No such file");
    Error outer("Save", -1, "save failed", inner);
    EXPECT_EQ(outer.chainText(), "save failed (Save -1): No such file (POSIX 2)");
}
