#include "core/Error.h"
#include "core/FileIO.h"
#include "platform/linux/SignedPathBookmarks.h"
#include "support/FileAge.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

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

// A secret that cannot be trusted is never used: it is set aside, a new one is made (the grants signed with the old
// one no longer resolve), the reason is heard, and signing goes on.
TEST(SignedPathBookmarks, AnUntrustedSecretIsSetAsideAndReplaced) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> spoil;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"mode 0644", [](const fs::path& f) { ASSERT_EQ(::chmod(f.c_str(), 0644), 0); }, "mode 0644"},
        {"wrong length", [](const fs::path& f) { writeWholeFile(f, "short"); }, "a wrong length"},
        {"a link",
         [](const fs::path& f) {
             fs::rename(f, f.string() + ".real");
             fs::create_symlink(f.string() + ".real", f);
         },
         "a link"},
        {"another owner",
         [](const fs::path& f) {
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(f.c_str(), 12345, 12345), 0);
             } else {
                 ASSERT_EQ(::chmod(f.c_str(), 0640), 0);  // not root: the mode stands in
             }
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const fs::path secret = tmp / "secret";
        std::string grant;
        std::string signature;
        {
            SignedPathBookmarks first(secret);
            grant = first.createBookmarkData(tmp.path());
            signature = first.signRecord("record");
        }
        c.spoil(secret);
        std::vector<std::string> heard;
        SignedPathBookmarks second(secret, [&](const std::string& why) { heard.push_back(why); });
        std::string again;
        ASSERT_NO_THROW(again = second.signRecord("record"));
        EXPECT_NE(again, signature) << "a new secret";
        EXPECT_THROW(second.resolveBookmarkData(grant), ErrorException) << "old grants are asked again";
        EXPECT_NO_THROW(second.resolveBookmarkData(second.createBookmarkData(tmp.path())));
        struct stat st {};
        ASSERT_EQ(::lstat(secret.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(fs::exists(fs::symlink_status(secret.string() + SignedPathBookmarks::kUntrustedSuffix)));
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_NE(heard[0].find("bookmark secret not trusted (" + c.why), std::string::npos) << heard[0];
        EXPECT_EQ(SignedPathBookmarks(secret).signRecord("record"), again) << "the new secret is kept";
    }
}

}  // namespace
}  // namespace qiro
