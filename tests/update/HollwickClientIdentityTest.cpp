/*
 * Checks how the client id is read from a small file, replaced when the file is unusable, and held
 * in memory afterwards. Each identity object gets its path from a callback, and the tests point it
 * into a temporary folder. The first call to clientId() reads or creates the file, and later calls
 * on that object return the same id. A second object on the same path stands in for a later
 * process.
 */
#include "update/HollwickClientIdentity.h"

#include "core/FileIO.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>
#include <thread>

namespace qiro {
namespace {

// Matches a lower-case random UUID: the third group starts with 4 for the version and the fourth
// with 8, 9, a or b for the variant. regex_match covers the whole text, so a trailing line break
// would fail.
bool isFreshId(const std::string& id) {
    return std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

TEST(HollwickClientIdentity, FileTextRules) {
    // An id has 10 to 64 letters, digits, "_" or "-" once blanks and line breaks around it are
    // trimmed; 64 passes and 65 does not. The last case gives its length explicitly because a
    // plain literal would stop at the NUL and look valid.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"abcdefghij", "abcdefghij"},
        {"  client_ID-0123\n\n\n", "client_ID-0123"},
        {std::string(64, 'a') + "\n", std::string(64, 'a')},
        {std::string(65, 'a'), std::nullopt},
        {"abcdefghi\n", std::nullopt},  // 9 characters
        {"abcde.fghij", std::nullopt},
        {"abcde fghij", std::nullopt},
        {"abcdefghij\nxyz", std::nullopt},
        {"", std::nullopt},
        {std::string("abcdefghij\0", 11), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(HollwickClientIdentity::clientIdFromFileText(text), expected);
    }
}

TEST(HollwickClientIdentity, KeepsAValidFileAndReplacesAnythingElse) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> prepare;
        std::optional<std::string> kept;  // the id a valid file holds
    };
    // The 5 KiB text would trim to a valid id, so it is the file's size that disqualifies it. The
    // FIFO has no writer, and an ordinary blocking open for reading would hang the test.
    const Case cases[] = {
        {"valid with blank lines", [](const auto& f) { writeWholeFile(f, "client_ID-0123\n\n  \n"); },
         "client_ID-0123"},
        {"missing", [](const auto&) {}, std::nullopt},
        {"9 characters", [](const auto& f) { writeWholeFile(f, "abcdefghi\n"); }, std::nullopt},
        {"with a dot", [](const auto& f) { writeWholeFile(f, "abcde.fghij\n"); }, std::nullopt},
        {"5 KiB", [](const auto& f) { writeWholeFile(f, "abcdefghij" + std::string(5 * 1024, ' ')); }, std::nullopt},
        {"a FIFO", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, std::nullopt},
        {"a link to a valid file",
         [](const auto& f) {
             // The target holds a well-formed id of 12 characters, so the replacement is due to
             // the link and not to the content.
             writeWholeFile(f.parent_path() / "elsewhere", "abcdefghijkl\n");
             std::filesystem::create_symlink(f.parent_path() / "elsewhere", f);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir / "base" / "_qo_client_id";
        // The folder has to exist before prepare runs, since the cases create their files inside
        // it.
        std::filesystem::create_directories(file.parent_path());
        c.prepare(file);
        HollwickClientIdentity identity([file] { return file; });
        const std::string id = identity.clientId();
        if (c.kept) {
            EXPECT_EQ(id, *c.kept);
            EXPECT_EQ(readWholeFile(file), "client_ID-0123\n\n  \n");  // untouched
        } else {
            EXPECT_TRUE(isFreshId(id)) << id;
            EXPECT_EQ(readWholeFile(file), id + "\n");
            // symlink_status does not follow links, so this fails if the new id was written
            // through the link instead of replacing it.
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        }
        EXPECT_EQ(identity.clientId(), id);
    }
}

TEST(HollwickClientIdentity, CreatesTheBaseFolder) {
    test::TempDir dir;
    // Two levels are missing, so creating just the last folder would not be enough.
    const auto file = dir / "a" / "b" / "_qo_client_id";
    HollwickClientIdentity identity([file] { return file; });
    const std::string id = identity.clientId();
    EXPECT_EQ(readWholeFile(file), id + "\n");
    // A later process reads the same id.
    EXPECT_EQ(HollwickClientIdentity([file] { return file; }).clientId(), id);
}

TEST(HollwickClientIdentity, UnwritableFolderServesOneIdForTheProcess) {
    test::TempDir dir;
    // The folder cannot exist: a file holds its name (permissions would not stop a test run as root).
    writeWholeFile(dir / "base", "");
    const auto file = dir / "base" / "_qo_client_id";
    HollwickClientIdentity identity([file] { return file; });
    const std::string id = identity.clientId();
    EXPECT_TRUE(isFreshId(id));
    EXPECT_EQ(identity.clientId(), id);
    // Nothing could be stored, so another object on the same path has to draw an id of its own.
    EXPECT_NE(HollwickClientIdentity([file] { return file; }).clientId(), id);
}

TEST(HollwickClientIdentity, ConcurrentFirstUsesAgreeOnOneId) {
    test::TempDir dir;
    const auto file = dir / "_qo_client_id";
    HollwickClientIdentity identity([file] { return file; });
    // Sized up front so that each thread writes its own element and the vector never reallocates;
    // the joins come before the elements are read.
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i) threads.emplace_back([&, i] { ids[i] = identity.clientId(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
    // The file must hold the id that was handed out, not one drawn by a thread that lost the race.
    EXPECT_EQ(readWholeFile(file), ids[0] + "\n");
}

}  // namespace
}  // namespace qiro
