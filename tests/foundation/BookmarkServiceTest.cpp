/*
 * Runs the bookmark service against real temporary folders with signed bookmarks, and against a
 * headless platform whose failures are set and whose starts and stops are counted. A restart is
 * played by building a second HostRun over the same base folder: with the default platform it
 * shares with the first what lies on disk, not the cache of started accesses. Tests that must
 * reach the stored data therefore use a new run or stop all accesses first. Log lines gather
 * across runs until a test clears them.
 */
#include "foundation/BookmarkService.h"

#include "core/Base64.h"
#include "core/Error.h"
#include "core/FileIO.h"
#include "foundation/LocalKvService.h"
#include "foundation/SettingsService.h"
#include "platform/headless/HeadlessBookmarks.h"
#include "platform/linux/SignedPathBookmarks.h"
#include "support/LogCapture.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;

// One "run" of the host over a base folder: its own store, settings and bookmark platform.
struct HostRun {
    // The parameter hides the member of the same name, so the service is given `this->platform`;
    // the bare name would pass null whenever the default is used. The callback keeps `this`, so a
    // run must stay where it was built.
    HostRun(const fs::path& base, std::shared_ptr<SecurityScopedBookmarks> platform = nullptr)
        : kv(std::make_shared<LocalKvService>(base)),
          settings(std::make_shared<SettingsService>(base, std::make_shared<RecordingEventSink>())),
          platform(platform ? platform : std::make_shared<SignedPathBookmarks>(base / "_qo_bookmark_secret")),
          service(kv, settings, this->platform, [this](const std::string& root) { roots.push_back(root); }, "/home/u") {}
    std::shared_ptr<LocalKvService> kv;
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<SecurityScopedBookmarks> platform;
    // One entry for each access started, not for each folder: two paths below the same bookmark
    // report its folder twice.
    std::vector<std::string> roots;
    // Declared last because it is built from the members above and its callback writes to `roots`;
    // it is also destroyed before them.
    BookmarkService service;
};

class BookmarkTest : public ::testing::Test {
protected:
    BookmarkTest() {
        base = tmp / "base";
        chosen = tmp / "chosen";
        fs::create_directories(base);
        fs::create_directories(chosen / "a" / "b");
        // Exists on disk, so a refusal for it can't be put down to a missing folder.
        fs::create_directories(tmp / "other");
    }
    test::TempDir tmp;
    test::LogCapture logs;
    fs::path base, chosen;
};

TEST_F(BookmarkTest, BookmarkSurvivesARestartAndCoversSubfolders) {
    {
        HostRun first(base);
        first.service.saveBookmark(chosen);
        EXPECT_EQ(first.service.accessing(), (std::map<std::string, fs::path>{{chosen.string(), chosen}}));
        EXPECT_EQ(first.roots, std::vector<std::string>{chosen.string()});
        // Ends the accesses but keeps the stored bookmark, which the second run below depends on.
        first.service.stopAccessingAll();
        EXPECT_TRUE(first.service.accessing().empty());
    }
    struct stat st {};
    ASSERT_EQ(::stat((base / "_qo_bookmark_secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    HostRun second(base);
    // Has no bookmark of its own, so the service has to find the one of a parent. In the map the
    // key is the path asked for and the value the folder that was bookmarked.
    const std::string deep = (chosen / "a" / "b").string();
    EXPECT_TRUE(second.service.startAccessing(deep));
    EXPECT_EQ(second.service.accessing(), (std::map<std::string, fs::path>{{deep, chosen}}));
    EXPECT_EQ(second.roots, std::vector<std::string>{chosen.string()}) << "the bookmarked folder, not the deeper path";
    EXPECT_TRUE(second.service.startAccessing(deep));
    EXPECT_EQ(second.roots.size(), 1u) << "the second call answers from the cache";
    EXPECT_FALSE(second.service.startAccessing((tmp / "other").string()));
    EXPECT_FALSE(logs.containsSubstring("[Bookmark]")) << "no bookmark is not worth a line";
}

TEST_F(BookmarkTest, ForgedBookmarksAreRefused) {
    HostRun run(base);
    run.service.saveBookmark(chosen);
    const std::string genuine = *base64Decode(run.kv->get("bookmarks", BookmarkService::bookmarkKey(chosen.string()))->get<std::string>());
    // The same data naming another folder, data signed under another installation's secret, and a bare path, each
    // planted where a page could write them.
    std::string retargeted = genuine;
    // Replaces the last occurrence of the path and leaves the rest of the data, signature
    // included, as it was issued.
    retargeted.replace(retargeted.rfind(chosen.string()), chosen.string().size(), (tmp / "other").string());
    SignedPathBookmarks foreign(tmp / "elsewhere" / "secret");
    const std::vector<std::string> forged{retargeted, foreign.createBookmarkData(tmp / "other"),
                                          (tmp / "other").string(), ""};
    const std::string target = (tmp / "other").string();
    for (const auto& data : forged) {
        // Planted under the target's own key, so the lookup does find data and the refusal has to
        // come from resolving it, as the log line confirms.
        run.kv->set("bookmarks", BookmarkService::bookmarkKey(target), base64Encode(data));
        // Without this the line of an earlier round would satisfy the check below.
        logs.sink().clear();
        EXPECT_FALSE(run.service.startAccessing(target)) << data;
        EXPECT_TRUE(logs.containsSubstring("[WARN][Bookmark] resolve failed " + target + ": ")) << data;
    }
    // The one entry comes from saving the genuine bookmark; no forged one added a folder.
    EXPECT_EQ(run.roots, std::vector<std::string>{chosen.string()});
}

// Grants and keys already stored by earlier versions keep working: the literals were written by them.
TEST_F(BookmarkTest, StoredGrantsAndKeysStayValid) {
    std::string secret;
    // A fixed secret (bytes 1, 8, 15 and so on up to 218) makes the signature in the literal below
    // reproducible. Changing a byte here invalidates the grant.
    for (int i = 0; i < 32; ++i) secret.push_back(static_cast<char>(i * 7 + 1));
    writeWholeFile(base / "_qo_bookmark_secret", secret);
    // A secret that others can read is refused, so the mode has to be set before the platform uses
    // the file.
    ASSERT_EQ(::chmod((base / "_qo_bookmark_secret").c_str(), 0600), 0);
    SignedPathBookmarks platform(base / "_qo_bookmark_secret");
    const std::string grant =
        "qiro-bookmark-1:94afc332a361bd89f4b51db7471eae94a14b20f2614ac561cc429f0ff480aaf5:64769:2:/";
    const auto resolved = platform.resolveBookmarkData(grant);
    EXPECT_EQ(resolved.folder, fs::path("/"));
    std::string flipped = grant;
    // Index 16 is the first digit after the 16 characters of "qiro-bookmark-1:". Turning its 9
    // into 8 keeps the data well formed, so what fails is the comparison of signatures, not the
    // parsing.
    flipped[16] = '8';
    EXPECT_THROW(platform.resolveBookmarkData(flipped), ErrorException);
    EXPECT_EQ(BookmarkService::bookmarkKey("/home/someone/Pictures/Qiro"), "7384698a40d56816d15b2dc4f44d53d1");
    // The literal is split because the b that follows would otherwise be read as another digit of
    // the hex escape.
    EXPECT_EQ(BookmarkService::bookmarkKey("/home/someone/Bilder/\xc3\x9c" "bersicht/"),
              "5ad5096f9c31d5cc4eb312b686cfb814");
}

TEST_F(BookmarkTest, SecretReadableByOthersIsNotTrusted) {
    HostRun run(base);
    run.service.saveBookmark(chosen);
    ::chmod((base / "_qo_bookmark_secret").c_str(), 0644);
    // A new run is needed: the first one already has this folder started and would answer from its
    // cache.
    HostRun next(base);
    EXPECT_FALSE(next.service.startAccessing(chosen.string()));
}

TEST_F(BookmarkTest, StaleBookmarkStillGrantsAccessAndIsRenewed) {
    {
        HostRun run(base);
        run.service.saveBookmark(chosen);
    }
    const auto key = BookmarkService::bookmarkKey(chosen.string());
    // The folder is replaced by another one at the same path (the old one kept so its inode is not reused).
    fs::rename(chosen, tmp / "chosen.old");
    fs::create_directories(chosen);
    HostRun second(base);
    // Read before the access starts, because starting it is what replaces the stale data.
    const auto before = second.kv->get("bookmarks", key);
    EXPECT_TRUE(second.service.startAccessing(chosen.string()));
    EXPECT_TRUE(logs.contains("[INFO][Bookmark] refreshed stale bookmark for " + chosen.string()));
    EXPECT_NE(second.kv->get("bookmarks", key), before);
    // Drops the refresh line of the second run, so that the last check sees the third run alone.
    logs.sink().clear();
    HostRun third(base);
    EXPECT_TRUE(third.service.startAccessing(chosen.string()));
    EXPECT_FALSE(logs.containsSubstring("refreshed")) << "renewed data is no longer stale";
}

TEST_F(BookmarkTest, GoneFolderDoesNotResolve) {
    HostRun run(base);
    run.service.saveBookmark(chosen);
    // Empties the cache; otherwise the access started by saving would still answer and the missing
    // folder would never be looked at.
    run.service.stopAccessingAll();
    fs::remove_all(chosen);
    EXPECT_FALSE(run.service.startAccessing(chosen.string()));
    EXPECT_TRUE(logs.containsSubstring("[WARN][Bookmark] resolve failed " + chosen.string()));
}

class BookmarkCacheTest : public BookmarkTest {
protected:
    // Kept by the test as well as the run, so that failures can be set after the service is built
    // and the counts read back.
    std::shared_ptr<HeadlessBookmarks> platform = std::make_shared<HeadlessBookmarks>();
};

TEST_F(BookmarkCacheTest, KeyWithTrailingSlashAndCache) {
    HostRun run(base, platform);
    // Stored under the form with the slash alone, so asking for "/d" has to try that form too.
    run.kv->set("bookmarks", BookmarkService::bookmarkKey("/d/"), base64Encode("bookmark:/d"));
    EXPECT_TRUE(run.service.startAccessing("/d"));
    EXPECT_TRUE(run.service.startAccessing("/d/x/y"));
    EXPECT_TRUE(run.service.startAccessing("/d/x/y"));
    // Three calls but two starts: "/d" and "/d/x/y" start one each, and the repeat is answered
    // from the cache.
    EXPECT_EQ(platform->starts["/d"], 2) << "one access per cached path";
    EXPECT_EQ(run.roots, (std::vector<std::string>{"/d", "/d"}));
    EXPECT_FALSE(run.service.startAccessing(""));
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(BookmarkService::bookmarkKey(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(BookmarkCacheTest, ForgetRemovesEveryForm) {
    HostRun run(base, platform);
    run.service.saveBookmark("/d");
    run.kv->set("bookmarks", BookmarkService::bookmarkKey("/d/"), base64Encode("bookmark:/d"));
    ASSERT_TRUE(run.service.startAccessing("/d"));
    // A third spelling, which matches neither stored key as written; both have to go.
    run.service.forget("/d/./");
    EXPECT_TRUE(run.service.accessing().empty());
    // One stop although two bookmarks were stored, since a single access had been started.
    EXPECT_EQ(platform->stops["/d"], 1);
    EXPECT_EQ(run.kv->read("bookmarks"), Json::object());
    EXPECT_FALSE(run.service.startAccessing("/d"));
}

TEST_F(BookmarkCacheTest, FailuresLogAndAnswerFalse) {
    HostRun run(base, platform);
    platform->refused.insert("/refused");
    run.service.saveBookmark("/refused");
    platform->unresolvable.insert("/gone");
    // Written straight to the store, so the failure arises on resolving and not on saving.
    run.kv->set("bookmarks", BookmarkService::bookmarkKey("/gone"), base64Encode("bookmark:/gone"));
    EXPECT_FALSE(run.service.startAccessing("/gone"));
    EXPECT_FALSE(run.service.startAccessing("/refused"));
    EXPECT_TRUE(logs.contains("[WARN][Bookmark] resolve failed /gone: cannot resolve bookmark"));
    EXPECT_TRUE(logs.contains("[WARN][Bookmark] startAccessing failed: /refused"));
    platform->failCreate = true;
    run.service.saveBookmark("/new");
    EXPECT_TRUE(logs.contains("[WARN][Bookmark] saveBookmark failed: cannot create bookmark"));
    EXPECT_FALSE(run.kv->get("bookmarks", BookmarkService::bookmarkKey("/new")));
    // A folder is reported once its access has started, so none of these failures may leave an
    // entry.
    EXPECT_TRUE(run.roots.empty());
}

TEST_F(BookmarkCacheTest, RestoreStartsDataAndExportFolders) {
    HostRun run(base, platform);
    // Planted without going through the service, so no access is open until the restore starts
    // them.
    for (const char* p : {"/data/Qiro.data", "/exports"})
        run.kv->set("bookmarks", BookmarkService::bookmarkKey(p), base64Encode(std::string("bookmark:") + p));
    run.settings->set("base_data_dir", "/data/Qiro.data");
    run.settings->set("export_location", "/exports");
    run.service.restoreSavedLocations();
    EXPECT_EQ(run.service.accessing().size(), 2u);
    // The order is part of the check: the data folder comes before the export folder.
    EXPECT_EQ(run.roots, (std::vector<std::string>{"/data/Qiro.data", "/exports"}));
    run.service.stopAccessingAll();
    // Counted by path, so two entries mean that both folders were released.
    EXPECT_EQ(platform->stops.size(), 2u);
}

TEST_F(BookmarkCacheTest, StandardizesTildeAndDots) {
    HostRun run(base, platform);
    // The tilde becomes the home folder given to the run, "." disappears, ".." takes "y" with it
    // and the last slash is dropped.
    EXPECT_EQ(run.service.standardize("~/x/./y/../z/"), "/home/u/x/z");
    EXPECT_EQ(run.service.standardize("/a//b/."), "/a/b");
    EXPECT_EQ(run.service.standardize(""), "");
}

}  // namespace
}  // namespace qiro
