#include "core/Error.h"
#include "core/FileIO.h"
#include "platform/linux/SignedPathBookmarks.h"
#include "support/FileAge.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;

TEST(SignedPathBookmarks, OpeningRemovesStaleTemporariesOfTheSecret) {
    test::TempDir tmp;
    const std::string old = ".secret.tmp-E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const std::string fresh = ".secret.tmp-0C247A3E-C36C-495A-93FC-E621E1F86E5F";
    const std::string foreign = ".secret.bak";
    for (const auto& name : {old, fresh, foreign}) writeWholeFile(tmp / name, "x");
    test::makeFileOlder(tmp / old, 120);
    test::makeFileOlder(tmp / foreign, 120);
    SignedPathBookmarks bookmarks(tmp / "secret");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{foreign, fresh}));
    // The secret itself is still made and used as before.
    EXPECT_FALSE(bookmarks.createBookmarkData(tmp.path()).empty());
}

// A record signed for a later start verifies under the same installation's secret only, and its signature is never
// valid bookmark data.
TEST(SignedPathBookmarks, RecordSignaturesBelongToTheirInstallation) {
    test::TempDir tmp;
    SignedPathBookmarks one(tmp / "a/secret");
    const std::string signature = one.signRecord("record");
    EXPECT_EQ(signature.size(), 64u);
    EXPECT_EQ(SignedPathBookmarks(tmp / "a/secret").signRecord("record"), signature) << "the same secret";
    EXPECT_NE(one.signRecord("record2"), signature);
    EXPECT_NE(SignedPathBookmarks(tmp / "b/secret").signRecord("record"), signature) << "another installation";
    // A record's signature over a grant's signed part (device:inode:path of a real folder) grants nothing.
    struct stat st {};
    ASSERT_EQ(::stat(tmp.path().c_str(), &st), 0);
    const std::string body = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + tmp.path().string();
    EXPECT_NO_THROW(one.resolveBookmarkData(one.createBookmarkData(tmp.path())));
    EXPECT_THROW(one.resolveBookmarkData("qiro-bookmark-1:" + one.signRecord(body) + ":" + body), ErrorException);
}

}  // namespace
}  // namespace qiro
