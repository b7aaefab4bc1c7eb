#include "core/FileIO.h"
#include "platform/linux/SignedPathBookmarks.h"
#include "support/FileAge.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace
}  // namespace qiro
