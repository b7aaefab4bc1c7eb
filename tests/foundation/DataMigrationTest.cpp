#include "core/Error.h"
#include "core/FileIO.h"
#include "core/Sha256.h"
#include "foundation/DataMigrationService.h"
#include "platform/headless/FailingFileOperations.h"
#include "platform/linux/PosixFileOperations.h"
#include "support/FileAge.h"
#include "support/HeldExecutor.h"
#include "support/LogCapture.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    writeWholeFile(file, text);
}

// Every entry below `root` by relative path: a file's content, "->target" for a link, "/" for a folder.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        const auto& p = it->path();
        const std::string rel = p.lexically_relative(root).string();
        const auto st = fs::symlink_status(p);
        if (fs::is_symlink(st)) {
            out[rel] = "->" + fs::read_symlink(p).string();
        } else if (fs::is_directory(st)) {
            out[rel] = "/";
        } else if (fs::is_regular_file(st)) {
            out[rel] = readWholeFile(p).value_or("<unreadable>");
        } else {
            out[rel] = "<special>";
        }
    }
    return out;
}

// The event's progress as (phase, total, copied).
struct Step {
    std::string phase;
    int total;
    int copied;
    bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << s.phase << "(" << s.total << "," << s.copied << ")";
}

class MigrationTest : public ::testing::Test {
protected:
    MigrationTest() { fs::create_directories(base); }

    std::shared_ptr<DataMigrationService> service(std::shared_ptr<FileOperations> files = nullptr,
                                                  std::string secret = "installation secret") {
        if (!files) files = posix;
        return std::make_shared<DataMigrationService>(
            files, base, events, [this](const std::string& path) { forgotten.push_back(path); }, queue,
            [secret](std::string_view text) { return digestHex(hmacSha256(secret, text)); });
    }

    fs::path record() const { return base / DataMigrationService::kRecordFileName; }
    fs::path marker() const { return newDir / DataMigrationService::kMarkerFileName; }
    // A small library: one task and one preset.
    static void library(const fs::path& dir) {
        put(dir / "captures/t/meta.json", "m");
        put(dir / "presets/p.json", "p");
    }
    // A move recorded as the action records it: the new folder prepared first.
    void recordMove(DataMigrationService& s, const fs::path& from) {
        fs::create_directories(newDir);
        s.recordMove(from.string(), newDir.string());
    }

    std::vector<Step> steps() const {
        std::vector<Step> out;
        for (const auto& e : events->events()) {
            EXPECT_EQ(e.event, "data_dir_migration");
            EXPECT_EQ(e.configs, Json({{"win_id", "__native__"}}));
            EXPECT_EQ(e.targetWinId, std::nullopt);
            const Json& p = e.args.at(0);
            out.push_back({p.at("phase"), p.at("total"), p.at("copied")});
        }
        return out;
    }
    Json lastProgress() const { return events->events().back().args.at(0); }

    // The old folder's top-level names in listing order.
    std::vector<std::string> listed(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : posix->list(folder)) out.push_back(e.name);
        return out;
    }

    test::LogCapture log;
    test::TempDir tmp;
    fs::path base = tmp / "base";
    fs::path oldDir = tmp / "old/Qiro.data";
    fs::path newDir = tmp / "new/Qiro.data";
    std::shared_ptr<PosixFileOperations> posix = std::make_shared<PosixFileOperations>();
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<test::HeldExecutor> queue = std::make_shared<test::HeldExecutor>();
    std::vector<std::string> forgotten;
};

TEST_F(MigrationTest, ASecondCopyFailingEndsTheRunWithTheOldFolderWhole) {
    put(oldDir / "captures/a", "A");
    put(oldDir / "presets/b", "B");
    put(oldDir / "backgrounds/c", "C");
    const auto before = tree(oldDir);
    auto files = std::make_shared<FailingFileOperations>(posix);
    files->failCall(FileCall::copyFile, 2, EIO);
    service(files)->runMigration(oldDir.string(), newDir.string());

    EXPECT_EQ(steps(), (std::vector<Step>{{"copying", 3, 0}, {"copying", 3, 1}, {"failed", 3, 1}}));
    const std::string second = listed(oldDir)[1];
    Json progress = lastProgress();
    const std::string error = progress.at("error");
    EXPECT_EQ(error.rfind("copy '" + second + "' failed: ", 0), 0u) << error;
    EXPECT_NE(error.find(std::strerror(EIO)), std::string::npos) << error;
    // The old folder is read through a descriptor; the page reads its path.
    EXPECT_NE(error.find((oldDir / second).string()), std::string::npos) << error;
    progress.erase("error");
    EXPECT_EQ(progress, (Json{{"phase", "failed"},
                              {"total", 3},
                              {"copied", 1},
                              {"oldPath", oldDir.string()},
                              {"newPath", newDir.string()}}));
    EXPECT_EQ(tree(oldDir), before);
    EXPECT_TRUE(log.containsSubstring("[WARN][DataMigration] copy failed item=" + second + " err="));
    EXPECT_TRUE(forgotten.empty());
}

// A task folder in both: the new folder's files win, old files equal to their copy go, a differing old one stays.
TEST_F(MigrationTest, MergesIntoTheNewFolderAndKeepsConflictingOldFiles) {
    put(oldDir / "captures/t1/meta.json", "old meta");
    put(oldDir / "captures/t1/data.json", "same");
    put(oldDir / "captures/t1/only-old.png", "png");
    put(oldDir / "captures/t2/meta.json", "t2");
    put(oldDir / ".hidden", "h");
    fs::create_directories(oldDir / "presets/empty");
    fs::create_symlink("captures/t2", oldDir / "link");
    put(newDir / "captures/t1/meta.json", "new meta");
    put(newDir / "captures/t1/data.json", "same");
    put(newDir / "captures/t1/only-new.png", "new");

    service()->runMigration(oldDir.string(), newDir.string());
    const auto s = steps();
    ASSERT_EQ(s.size(), 7u);  // copying 0..4, cleaning, done
    EXPECT_EQ(s[0], (Step{"copying", 4, 0}));
    EXPECT_EQ(s[4], (Step{"copying", 4, 4}));
    EXPECT_EQ(s[5], (Step{"cleaning", 4, 4}));
    EXPECT_EQ(s[6], (Step{"done", 4, 4}));

    EXPECT_EQ(tree(newDir), (std::map<std::string, std::string>{{".hidden", "h"},
                                                                {"captures", "/"},
                                                                {"captures/t1", "/"},
                                                                {"captures/t1/data.json", "same"},
                                                                {"captures/t1/meta.json", "new meta"},
                                                                {"captures/t1/only-new.png", "new"},
                                                                {"captures/t1/only-old.png", "png"},
                                                                {"captures/t2", "/"},
                                                                {"captures/t2/meta.json", "t2"},
                                                                {"link", "->captures/t2"},
                                                                {"presets", "/"},
                                                                {"presets/empty", "/"}}));
    EXPECT_EQ(tree(oldDir), (std::map<std::string, std::string>{
                                {"captures", "/"}, {"captures/t1", "/"}, {"captures/t1/meta.json", "old meta"}}));
    EXPECT_TRUE(
        log.contains("[WARN][DataMigration] kept conflicting item=" + (oldDir / "captures/t1/meta.json").string()));
    EXPECT_TRUE(
        log.contains("[INFO][DataMigration] migrated 4/4 items from " + oldDir.string() + " to " + newDir.string()));
    EXPECT_EQ(forgotten, std::vector<std::string>{oldDir.string()});
}

TEST_F(MigrationTest, AFileInTheWayOfAFolderIsMovedAsideToAFreeName) {
    put(oldDir / "captures/t1/meta.json", "m");
    put(newDir / "captures", "a file");
    put(newDir / "captures.bak", "taken");
    service()->runMigration(oldDir.string(), newDir.string());
    EXPECT_EQ(steps().back(), (Step{"done", 1, 1}));
    EXPECT_EQ(tree(newDir), (std::map<std::string, std::string>{{"captures", "/"},
                                                                {"captures/t1", "/"},
                                                                {"captures/t1/meta.json", "m"},
                                                                {"captures.bak", "taken"},
                                                                {"captures.bak2", "a file"}}));
    EXPECT_TRUE(tree(oldDir).empty());
}

TEST_F(MigrationTest, RunsThatEndBeforeCopying) {
    fs::create_directories(tmp / "real/Qiro.data");
    put(tmp / "real/Qiro.data/x", "x");
    put(tmp / "file/Qiro.data", "a file");
    fs::create_directory_symlink(tmp / "real", tmp / "alias");
    struct Case {
        std::string name;
        fs::path from, to;
        Step step;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"missing old folder", tmp / "gone/Qiro.data", newDir, {"done", 0, 0}, ""},
        {"old path is a file", tmp / "file/Qiro.data", newDir, {"done", 0, 0}, ""},
        {"same folder through a link", tmp / "real/Qiro.data", tmp / "alias/Qiro.data/", {"done", 0, 0}, ""},
        {"target inside source",
         tmp / "real/Qiro.data",
         tmp / "real/Qiro.data/sub/Qiro.data",
         {"failed", 0, 0},
         "source and target data directories must not contain each other"},
    };
    for (const auto& c : cases) {
        events->clear();
        service()->runMigration(c.from.string(), c.to.string());
        EXPECT_EQ(steps(), std::vector<Step>{c.step}) << c.name;
        EXPECT_EQ(lastProgress().value("error", ""), c.error) << c.name;
    }
    EXPECT_FALSE(fs::exists(tmp / "new")) << "the migration makes no new folder when there is nothing to move";
    EXPECT_EQ(tree(tmp / "real/Qiro.data").size(), 1u);
    EXPECT_TRUE(forgotten.empty()) << "a bookmark stays when nothing was moved";
}

TEST_F(MigrationTest, TheDefaultFoldersBookmarkIsNeverForgotten) {
    const fs::path defaultDir = base / "Qiro.data";
    put(defaultDir / "captures/a", "a");
    fs::create_directories(oldDir);
    service()->runMigration(defaultDir.string(), newDir.string());
    service()->runMigration(oldDir.string(), (tmp / "third/Qiro.data").string());  // empty: done(0,0), forgotten
    EXPECT_EQ(forgotten, std::vector<std::string>{oldDir.string()});
    EXPECT_TRUE(fs::is_directory(defaultDir)) << "the old folder itself stays";
    EXPECT_TRUE(tree(defaultDir).empty());
    EXPECT_EQ(readWholeFile(newDir / "captures/a"), "a");
}

TEST_F(MigrationTest, LinksAreCopiedAsLinksAndSpecialFilesStay) {
    put(tmp / "outside/kept", "kept");
    fs::create_directories(oldDir / "presets");
    fs::create_directory_symlink(tmp / "outside", oldDir / "to-outside");
    ASSERT_EQ(::mkfifo((oldDir / "fifo").c_str(), 0644), 0);
    service()->runMigration(oldDir.string(), newDir.string());
    EXPECT_EQ(steps().back(), (Step{"done", 3, 3}));
    EXPECT_EQ(tree(newDir), (std::map<std::string, std::string>{{"presets", "/"},
                                                                {"to-outside", "->" + (tmp / "outside").string()}}));
    EXPECT_EQ(tree(oldDir), (std::map<std::string, std::string>{{"fifo", "<special>"}}));
    EXPECT_TRUE(log.contains("[WARN][DataMigration] skipped special file item=" + (oldDir / "fifo").string()));
    EXPECT_EQ(tree(tmp / "outside"), (std::map<std::string, std::string>{{"kept", "kept"}}));
}

// A failure at any step before cleaning ends the run as "failed" with both folders holding only whole files and the
// old folder complete; a failed sync removes nothing.
TEST_F(MigrationTest, AFaultAtEachStepLeavesNoPartialFileAndTheOldFolderWhole) {
    struct Case {
        FileCall call;
        int n;
        Step step;
        std::string errorStart;
    };
    const std::vector<Case> cases = {
        {FileCall::openFolder, 1, {"failed", 0, 0}, "list old dir failed: "},
        {FileCall::list, 1, {"failed", 0, 0}, "list old dir failed: "},
        {FileCall::createFolder, 1, {"failed", 2, 0}, "create new dir failed: "},
        {FileCall::createFolder, 2, {"failed", 2, 0}, "copy '"},
        {FileCall::list, 2, {"failed", 2, 0}, "copy '"},
        {FileCall::copyFile, 1, {"failed", 2, 0}, "copy '"},
        {FileCall::copyFile, 3, {"failed", 2, 1}, "copy '"},
        {FileCall::info, 4, {"failed", 2, 0}, "copy '"},
        {FileCall::syncFileSystem, 1, {"failed", 2, 2}, "sync new dir failed: "},
    };
    for (const auto& c : cases) {
        test::TempDir d;
        const fs::path from = d / "old/Qiro.data";
        const fs::path to = d / "new/Qiro.data";
        put(from / "captures/t1/a.png", "a");
        put(from / "captures/t1/b.png", "b");
        put(from / "presets/p.json", "p");
        const auto before = tree(from);
        events->clear();
        auto files = std::make_shared<FailingFileOperations>(posix);
        files->failCall(c.call, c.n, ENOSPC);
        service(files)->runMigration(from.string(), to.string());
        const std::string label = std::to_string(static_cast<int>(c.call)) + "#" + std::to_string(c.n);
        EXPECT_EQ(steps().back(), c.step) << label;
        EXPECT_EQ(lastProgress().value("error", "").rfind(c.errorStart, 0), 0u) << label << lastProgress();
        EXPECT_EQ(tree(from), before) << label;
        for (const auto& [rel, content] : tree(to)) {
            if (content != "/") {
                EXPECT_EQ(before.at(rel), content) << label << " " << rel;
            }
        }
    }
}

// Folders the move merges into lose what interrupted copies and writes left there long ago; a temporary a writer is
// still at work on, other hidden files and the old folder's own files stay.
TEST_F(MigrationTest, StaleTemporariesGoFromTheFoldersTheMoveMergesInto) {
    const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const std::string stale = ".capture.png.tmp-" + uuid;
    const std::string fresh = ".meta.json.tmp-" + uuid;
    put(oldDir / "captures/t/capture.png", "png");
    put(oldDir / "captures/t/meta.json", "m");
    put(newDir / ("captures/t/" + stale), "half a png");
    put(newDir / ("captures/t/" + fresh), "being written");
    put(newDir / ("." + stale), "old");  // in the new folder itself
    put(newDir / ("captures/t/.capture.png.tmp-" + uuid.substr(1)), "not a temporary's name");
    put(newDir / "captures/t/.hidden", "h");
    for (const auto& rel : {"captures/t/" + stale, "." + stale, "captures/t/.capture.png.tmp-" + uuid.substr(1),
                            std::string("captures/t/.hidden")}) {
        test::makeFileOlder(newDir / rel, 120);
    }
    test::makeFileOlder(newDir / ("captures/t/" + fresh), 30);

    service()->runMigration(oldDir.string(), newDir.string());
    EXPECT_EQ(steps().back(), (Step{"done", 1, 1}));
    EXPECT_EQ(tree(newDir), (std::map<std::string, std::string>{
                                {"captures", "/"},
                                {"captures/t", "/"},
                                {"captures/t/.capture.png.tmp-" + uuid.substr(1), "not a temporary's name"},
                                {"captures/t/.hidden", "h"},
                                {"captures/t/" + fresh, "being written"},
                                {"captures/t/capture.png", "png"},
                                {"captures/t/meta.json", "m"}}));
    EXPECT_TRUE(tree(oldDir).empty());
}

// The record of a move: kept by a run that failed (the next start tries again), dropped by one that is done; at a
// start it is finished when the setting names its new folder and that folder is the one the move went to, waits
// while another folder or none is at that path, and is dropped when the setting names another folder.
TEST_F(MigrationTest, ARecordedMoveIsFinishedByTheNextStart) {
    using Recorded = DataMigrationService::RecordedMove;
    library(oldDir);
    auto files = std::make_shared<FailingFileOperations>(posix);
    auto s = service(files);
    recordMove(*s, oldDir);
    files->failCall(FileCall::copyFile, 1, EIO);
    s->runMigration(oldDir.string(), newDir.string());
    EXPECT_EQ(steps().back().phase, "failed");
    EXPECT_TRUE(fs::exists(record())) << "a failed move stays on record";
    EXPECT_TRUE(fs::exists(marker()));

    // A start whose data folder is another one: the setting never named the new folder; nothing moves.
    events->clear();
    EXPECT_FALSE(service()->finishRecordedMove((tmp / "elsewhere/Qiro.data").string()));
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(events->events().empty());
    EXPECT_EQ(readWholeFile(oldDir / "captures/t/meta.json"), "m");

    // The new folder's drive away: nothing at its path, or its bare mount point. The move waits on record and
    // nothing is made or moved there.
    recordMove(*s, oldDir);
    fs::rename(newDir, tmp / "unmounted");
    EXPECT_EQ(service()->recordedMoveInto(newDir.string()), Recorded::waitingForFolder);
    EXPECT_FALSE(service()->finishRecordedMove(newDir.string()));
    EXPECT_FALSE(fs::exists(newDir));
    fs::create_directories(newDir);
    EXPECT_EQ(service()->recordedMoveInto(newDir.string()), Recorded::waitingForFolder);
    EXPECT_FALSE(service()->finishRecordedMove(newDir.string()));
    EXPECT_TRUE(fs::is_empty(newDir));
    EXPECT_TRUE(fs::exists(record()));
    EXPECT_TRUE(events->events().empty());
    EXPECT_TRUE(
        log.containsSubstring("[WARN][DataMigration] interrupted move waits for its folder to=" + newDir.string()));

    // The drive back: the start finishes the move, with its events, and drops the record and the marker.
    fs::remove(newDir);
    fs::rename(tmp / "unmounted", newDir);
    EXPECT_EQ(service()->recordedMoveInto(newDir.string() + "/"), Recorded::resumable);
    EXPECT_TRUE(service()->finishRecordedMove(newDir.string() + "/"));
    EXPECT_EQ(steps().back(), (Step{"done", 2, 2}));
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(tree(newDir), (std::map<std::string, std::string>{{"captures", "/"},
                                                                {"captures/t", "/"},
                                                                {"captures/t/meta.json", "m"},
                                                                {"presets", "/"},
                                                                {"presets/p.json", "p"}}));
    EXPECT_TRUE(tree(oldDir).empty());
    EXPECT_TRUE(log.containsSubstring("[INFO][DataMigration] finishing interrupted move from " + oldDir.string()));
    EXPECT_FALSE(service()->finishRecordedMove(newDir.string())) << "nothing on record";
}

// A recorded move whose old folder is away at a start (a drive not mounted yet) fails with the reason and stays on
// record; the start after it is back finishes it, also when the drive came back under another device number. A move
// recorded when there was no old folder is over at once, whatever appears at that path later.
TEST_F(MigrationTest, AMoveWhoseOldFolderIsAwayWaitsForIt) {
    library(oldDir);
    auto s = service();
    recordMove(*s, oldDir);
    fs::rename(oldDir, tmp / "away");
    EXPECT_TRUE(service()->finishRecordedMove(newDir.string()));
    EXPECT_EQ(steps(), (std::vector<Step>{{"failed", 0, 0}}));
    EXPECT_EQ(lastProgress().at("error"),
              "old folder is not available: " + oldDir.string() + "; the move goes on when it is back");
    EXPECT_TRUE(fs::exists(record()));
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_FALSE(fs::exists(newDir / "captures")) << "nothing moved";

    // Back under another device number (a USB drive or a network share remounted): its marker tells it.
    fs::rename(tmp / "away", oldDir);
    Json body = Json::parse(readWholeFile(record()).value());
    body["source"]["dev"] = body["source"]["dev"].get<uint64_t>() + 1;
    body.erase("signature");
    body["signature"] = digestHex(hmacSha256("installation secret", DataMoveRecord::kSignatureDomain + body.dump()));
    writeWholeFile(record(), body.dump());
    events->clear();
    EXPECT_TRUE(service()->finishRecordedMove(newDir.string()));
    EXPECT_EQ(steps().back(), (Step{"done", 2, 2}));
    EXPECT_EQ(readWholeFile(newDir / "captures/t/meta.json"), "m");
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(fs::exists(oldDir / DataMigrationService::kMarkerFileName));

    // Recorded with nothing at the old path; a folder put there before the run is not what the user moved.
    const fs::path never = tmp / "never/Qiro.data";
    s->recordMove(never.string(), newDir.string());
    put(never / "captures/n/meta.json", "n");
    events->clear();
    s->runMigration(never.string(), newDir.string());
    EXPECT_EQ(steps(), (std::vector<Step>{{"done", 0, 0}}));
    EXPECT_EQ(readWholeFile(never / "captures/n/meta.json"), "n");
    EXPECT_FALSE(fs::exists(newDir / "captures/n"));
    EXPECT_FALSE(fs::exists(record()));
}

// A record whose new folder is away and whose old folder is there, the one recorded and empty but for its marker,
// has nothing left to move: a start drops it with its markers. An old folder that is gone is no such evidence (it may
// be away too): the record stays and the move goes on when both are back. A marker whose record is gone is removed
// by the start.
TEST_F(MigrationTest, ARecordWithNothingLeftToMoveIsDropped) {
    for (bool oldGone : {true, false}) {
        SCOPED_TRACE(oldGone ? "old folder gone" : "old folder empty");
        library(oldDir);
        auto s = service();
        recordMove(*s, oldDir);
        fs::remove_all(newDir);
        if (oldGone) {
            fs::remove_all(oldDir);
        } else {
            fs::remove_all(oldDir / "captures");
            fs::remove_all(oldDir / "presets");
        }
        EXPECT_EQ(
            service()->recordedMoveInto(newDir.string()),
            oldGone ? DataMigrationService::RecordedMove::waitingForFolder : DataMigrationService::RecordedMove::none);
        EXPECT_EQ(fs::exists(record()), oldGone);
        EXPECT_FALSE(fs::exists(oldDir / DataMigrationService::kMarkerFileName));
        s->dropRecordedMove({newDir.string()});
    }
    put(marker(), "left behind");
    EXPECT_EQ(service()->recordedMoveInto(newDir.string()), DataMigrationService::RecordedMove::none);
    EXPECT_FALSE(fs::exists(marker()));
}

// A move cut short (3 of 6 tasks copied) whose two folders are both away at the next start (a drive and a share
// mounted at or after login) is kept; the start after both are back finishes it, every task in the new folder.
TEST_F(MigrationTest, AMoveCutShortWhileBothFoldersAreAwayGoesOnWhenTheyAreBack) {
    for (int t = 1; t <= 6; ++t) put(oldDir / ("captures/t" + std::to_string(t) + "/meta.json"), "m");
    auto files = std::make_shared<FailingFileOperations>(posix);
    files->failCall(FileCall::copyFile, 4, EIO);  // the process ends after three tasks
    auto s = service(files);
    recordMove(*s, oldDir);
    s->runMigration(oldDir.string(), newDir.string());
    ASSERT_EQ(steps().back().phase, "failed");
    fs::rename(oldDir, tmp / "usb-away");
    fs::rename(newDir, tmp / "share-away");

    EXPECT_EQ(service()->recordedMoveInto(newDir.string()), DataMigrationService::RecordedMove::waitingForFolder);
    EXPECT_FALSE(service()->finishRecordedMove(newDir.string()));
    EXPECT_TRUE(fs::exists(record())) << "a missing folder is never evidence that nothing is left to move";

    fs::rename(tmp / "usb-away", oldDir);
    fs::rename(tmp / "share-away", newDir);
    events->clear();
    EXPECT_TRUE(service()->finishRecordedMove(newDir.string()));
    EXPECT_EQ(steps().back(), (Step{"done", 1, 1}));
    for (int t = 1; t <= 6; ++t) {
        EXPECT_TRUE(fs::exists(newDir / ("captures/t" + std::to_string(t) + "/meta.json"))) << t;
    }
    EXPECT_FALSE(fs::exists(record()));
}

// A new folder whose marker was removed, or replaced by a folder of that name, is still the folder the move went to
// when its device and inode are the ones noted: the start finishes the move into it.
TEST_F(MigrationTest, ANewFolderThatLostItsMarkerIsKnownByItsDeviceAndInode) {
    for (bool asFolder : {false, true}) {
        SCOPED_TRACE(asFolder ? "a folder at the marker's name" : "marker removed");
        library(oldDir);
        recordMove(*service(), oldDir);
        fs::remove(marker());
        if (asFolder) fs::create_directory(marker());
        events->clear();
        EXPECT_EQ(service()->recordedMoveInto(newDir.string()), DataMigrationService::RecordedMove::resumable);
        EXPECT_TRUE(service()->finishRecordedMove(newDir.string()));
        EXPECT_EQ(steps().back(), (Step{"done", 2, 2}));
        EXPECT_EQ(readWholeFile(newDir / "captures/t/meta.json"), "m");
        EXPECT_FALSE(fs::exists(record()));
    }
}

// Markers, record and note are the installation's own (0600). A folder put at a vanished old path with a copy of
// the marker is not the folder the move started from unless it holds a data folder: nothing of it is moved, and the
// move stays on record.
TEST_F(MigrationTest, ACopiedMarkerMakesNoFolderTheOneTheMoveStartedFrom) {
    library(oldDir);
    recordMove(*service(), oldDir);
    const fs::path oldMarker = oldDir / DataMigrationService::kMarkerFileName;
    for (const fs::path& file : {marker(), oldMarker, record(), base / DataMoveRecord::kNoteFileName}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    const std::string copied = readWholeFile(oldMarker).value();
    fs::rename(oldDir, tmp / "vanished");
    put(oldDir / "notes.txt", "n");
    put(oldDir / "photos/a.jpg", "jpg");
    writeWholeFile(oldMarker, copied);
    const auto before = tree(oldDir);

    EXPECT_TRUE(service()->finishRecordedMove(newDir.string()));
    EXPECT_EQ(steps().back(), (Step{"failed", 0, 0}));
    EXPECT_EQ(tree(oldDir), before);
    EXPECT_FALSE(fs::exists(newDir / "notes.txt"));
    EXPECT_TRUE(fs::exists(record()));
}

// A marker that is a link goes with its record as a link, never followed; one whose record is gone goes at a start.
TEST_F(MigrationTest, AMarkerThatIsALinkIsRemovedAsALink) {
    put(tmp / "elsewhere/kept", "k");
    library(oldDir);
    auto s = service();
    recordMove(*s, oldDir);
    fs::remove(marker());
    fs::create_symlink(tmp / "elsewhere/kept", marker());
    s->dropRecordedMove({newDir.string(), oldDir.string()});
    EXPECT_FALSE(fs::exists(fs::symlink_status(marker())));
    fs::create_symlink(tmp / "elsewhere/kept", marker());
    EXPECT_EQ(service()->recordedMoveInto(newDir.string()), DataMigrationService::RecordedMove::none);
    EXPECT_FALSE(fs::exists(fs::symlink_status(marker())));
    EXPECT_EQ(readWholeFile(tmp / "elsewhere/kept"), "k");
}

// Only a record this installation wrote is trusted: one in the old unsigned shape, one signed with another
// installation's secret and one altered after it was written move nothing. They are kept and told (a secret set aside
// leaves genuine records unsigned alike), until a switch without moving ends them, markers and all.
TEST_F(MigrationTest, RecordsThisInstallationDidNotWriteMoveNothing) {
    const fs::path home = tmp / "home/Documents";
    for (int i = 0; i < 6; ++i) put(home / ("f" + std::to_string(i)), "doc");
    const auto homeBefore = tree(home);
    library(oldDir);
    auto ours = service();
    recordMove(*ours, oldDir);
    const std::string genuine = readWholeFile(record()).value();
    ours->dropRecordedMove();
    auto theirs = service(nullptr, "another installation");
    recordMove(*theirs, home);
    const std::string foreign = readWholeFile(record()).value();

    std::string altered = genuine;
    const std::string quoted = "\"" + oldDir.string() + "\"";
    altered.replace(altered.find(quoted), quoted.size(), "\"" + home.string() + "\"");
    const std::vector<std::string> records = {Json{{"from", home.string()}, {"to", newDir.string()}}.dump(), foreign,
                                              altered};
    for (const auto& text : records) {
        SCOPED_TRACE(text);
        put(record(), text);
        writeWholeFile(marker(), Json::parse(genuine).at("marker").get<std::string>());
        EXPECT_EQ(service()->recordedMoveInto(newDir.string()), DataMigrationService::RecordedMove::none);
        EXPECT_FALSE(service()->finishRecordedMove(newDir.string()));
        EXPECT_TRUE(fs::exists(record()));
        EXPECT_TRUE(events->events().empty());
        EXPECT_TRUE(log.containsSubstring("[WARN][DataMigration] move record cannot be read, kept: "));
        service()->dropRecordedMove({newDir.string()});
        EXPECT_FALSE(fs::exists(record()));
        EXPECT_EQ(tree(home), homeBefore);
        EXPECT_TRUE(tree(newDir).empty()) << "no marker stays behind a record that is gone";
    }
    EXPECT_EQ(readWholeFile(oldDir / "captures/t/meta.json"), "m");
}

// A move keeps to the folder it started from: the old folder swapped for a link to a home folder, or replaced by
// another folder, before the start (the move fails and stays on record) or while it lists, moves nothing of what is
// there now; a relative path, one with a NUL and a folder not named as a data folder are never moved.
TEST_F(MigrationTest, TheMoveKeepsToTheFolderItStartedFrom) {
    const fs::path home = tmp / "home/Documents";
    for (int i = 0; i < 6; ++i) put(home / ("f" + std::to_string(i)), "doc");
    put(home / "captures/x", "not a task");
    const auto homeBefore = tree(home);
    const auto nothingMovedFromHome = [&] {
        EXPECT_EQ(tree(home), homeBefore);
        for (const auto& [rel, content] : tree(newDir)) {
            if (content != "/") EXPECT_FALSE(homeBefore.count(rel)) << rel;
        }
    };

    for (bool asLink : {true, false}) {
        SCOPED_TRACE(asLink ? "link" : "another folder");
        library(oldDir);
        auto s = service();
        recordMove(*s, oldDir);
        fs::rename(oldDir, tmp / "aside");
        if (asLink) {
            fs::create_directory_symlink(home, oldDir);
        } else {
            fs::create_directories(oldDir / "captures");
            put(oldDir / "captures/other", "o");
        }
        events->clear();
        EXPECT_TRUE(service()->finishRecordedMove(newDir.string()));
        EXPECT_EQ(steps(), (std::vector<Step>{{"failed", 0, 0}}));
        EXPECT_EQ(lastProgress().at("error"),
                  "the folder at " + oldDir.string() + " is not the one the move started from; nothing was moved");
        nothingMovedFromHome();
        EXPECT_FALSE(fs::exists(newDir / "captures/other"));
        EXPECT_TRUE(fs::exists(record())) << "the person is told; the move stays on record";
        s->dropRecordedMove();
        fs::remove_all(oldDir);
        fs::remove_all(tmp / "aside");
    }

    // Swapped for a link while the move lists the folder: what it copies is the folder it opened.
    library(oldDir);
    auto files = std::make_shared<FailingFileOperations>(posix);
    bool swapped = false;
    files->beforeCall(FileCall::list, [&](const fs::path&) {
        if (swapped) return;
        swapped = true;
        fs::rename(oldDir, tmp / "aside");
        fs::create_directory_symlink(home, oldDir);
    });
    events->clear();
    service(files)->runMigration(oldDir.string(), newDir.string());
    ASSERT_TRUE(swapped);
    EXPECT_EQ(steps().back(), (Step{"done", 2, 2}));
    EXPECT_EQ(readWholeFile(newDir / "captures/t/meta.json"), "m");
    nothingMovedFromHome();
    fs::remove(oldDir);

    // Paths no data folder has: the run fails for good, saying why.
    const fs::path wrongName = tmp / "Documents";
    put(wrongName / "captures/t/meta.json", "m");
    const fs::path cwd = fs::current_path();
    fs::current_path(home);
    for (const std::string& from : {std::string("."), std::string("Documents"), oldDir.string() + '\0' + "x",
                                    home.string(), wrongName.string()}) {
        SCOPED_TRACE(toScriptString(from));
        events->clear();
        auto s = service();
        recordMove(*s, from);
        s->runMigration(from, newDir.string());
        EXPECT_EQ(steps(), (std::vector<Step>{{"failed", 0, 0}}));
        EXPECT_NE(lastProgress().at("error").get<std::string>().find("nothing was moved"), std::string::npos);
        EXPECT_FALSE(fs::exists(record())) << "the run is over for good";
    }
    fs::current_path(cwd);
    nothingMovedFromHome();
    EXPECT_EQ(readWholeFile(wrongName / "captures/t/meta.json"), "m");
}

// A record that cannot be read (EACCES, EIO) is kept, moves nothing and keeps a new move from taking its place.
TEST_F(MigrationTest, AnUnreadableRecordIsKeptAndANewMoveWaitsForIt) {
    library(oldDir);
    auto files = std::make_shared<FailingFileOperations>(posix);
    auto s = service(files);
    recordMove(*s, oldDir);
    for (int err : {EACCES, EIO}) {
        files->failCall(FileCall::readFile, files->calls(FileCall::readFile) + 1, err);
        EXPECT_EQ(s->recordedMoveInto(newDir.string()), DataMigrationService::RecordedMove::none);
        EXPECT_TRUE(fs::exists(record()));
        EXPECT_TRUE(log.containsSubstring("[WARN][DataMigration] move record cannot be read, kept: "));
    }
    EXPECT_THROW(s->recordMove((tmp / "other/Qiro.data").string(), newDir.string()), ErrorException);
    EXPECT_EQ(s->recordedMoveInto(newDir.string()), DataMigrationService::RecordedMove::resumable);
    EXPECT_TRUE(events->events().empty());
    EXPECT_EQ(readWholeFile(oldDir / "captures/t/meta.json"), "m");
}

// A start finishes a move as a page-started one runs: on the migration queue, the busy flag set until its last
// event, then the start's continuation.
TEST_F(MigrationTest, AResumedMoveRunsOnTheQueueWithTheFlagSet) {
    library(oldDir);
    auto s = service();
    recordMove(*s, oldDir);
    size_t eventsWhenOver = 0;
    int over = 0;
    ASSERT_TRUE(s->resumeRecordedMove(newDir.string(), [&] {
        ++over;
        eventsWhenOver = events->events().size();
        EXPECT_FALSE(s->isMigrating());
    }));
    EXPECT_TRUE(s->isMigrating());
    EXPECT_FALSE(s->tryBegin());
    EXPECT_TRUE(events->events().empty()) << "nothing runs before the queue does";
    queue->runAll();
    EXPECT_EQ(steps().back(), (Step{"done", 2, 2}));
    EXPECT_EQ(over, 1);
    EXPECT_EQ(eventsWhenOver, events->events().size());
    EXPECT_FALSE(s->isMigrating());
    EXPECT_FALSE(s->resumeRecordedMove(newDir.string(), [] {})) << "nothing on record";

    // Waiting for its folder, nothing is queued and the flag stays clear.
    library(oldDir);
    recordMove(*s, oldDir);
    fs::rename(newDir, tmp / "unmounted");
    EXPECT_FALSE(s->resumeRecordedMove(newDir.string(), [] {}));
    EXPECT_FALSE(s->isMigrating());
    EXPECT_EQ(queue->pending(), 0u);
}

TEST_F(MigrationTest, MigrateRunsOnTheQueueAndClearsTheFlagAfterTheLastEvent) {
    put(oldDir / "captures/a", "a");
    auto s = service();
    ASSERT_TRUE(s->tryBegin());
    EXPECT_FALSE(s->tryBegin());
    s->migrate(oldDir.string(), newDir.string());
    EXPECT_TRUE(events->events().empty()) << "nothing runs before the queue does";
    EXPECT_TRUE(s->isMigrating());
    queue->runAll();
    EXPECT_EQ(steps().back(), (Step{"done", 1, 1}));
    EXPECT_FALSE(s->isMigrating());

    // The queued work holds the service weakly: a service gone before its turn runs nothing.
    s->migrate(oldDir.string(), newDir.string());
    events->clear();
    s.reset();
    queue->runAll();
    EXPECT_TRUE(events->events().empty());
}

// A real process killed with SIGKILL while it migrates, at points spread over the copy and the cleaning: every
// file is whole in at least one of the two folders.
TEST_F(MigrationTest, AKilledMigrationLeavesEveryFileWholeInOneFolder) {
    std::map<std::string, std::string> originals;
    for (int t = 0; t < 40; ++t) {
        for (const char* name : {"meta.json", "data.json", "image.png"}) {
            const std::string rel = "task" + std::to_string(t) + "/" + name;
            originals[rel] = std::string(4096 + t * 97, static_cast<char>('a' + t % 26)) + rel;
        }
    }
    for (int killAfter : {1, 10, 25, 42, 43}) {  // copying(41, k) is event k + 1; 43 is cleaning
        test::TempDir d;
        const fs::path from = d / "old/Qiro.data";
        const fs::path to = d / "new/Qiro.data";
        for (const auto& [rel, content] : originals) put(from / rel, content);
        fs::create_directories(from / "presets");  // a data folder's
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // Each event is one byte down the pipe; the parent kills us when it has seen enough of them.
            struct PipeSink final : EventSink {
                int fd;
                explicit PipeSink(int f) : fd(f) {}
                void emit(const std::string&, const Json&, const Json&, const std::optional<std::string>&) override {
                    const char b = 'e';
                    if (::write(fd, &b, 1) != 1) ::_exit(3);
                }
                void broadcastSettingsUpdated(const std::vector<std::string>&) override {}
            };
            DataMigrationService s(std::make_shared<PosixFileOperations>(), d / "base",
                                   std::make_shared<PipeSink>(fds[1]), nullptr, std::make_shared<test::HeldExecutor>());
            s.runMigration(from.string(), to.string());
            ::_exit(0);
        }
        ::close(fds[1]);
        char b;
        int seen = 0;
        while (seen < killAfter && ::read(fds[0], &b, 1) == 1) ++seen;
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(fds[0]);
        for (const auto& [rel, content] : originals) {
            const auto inOld = readWholeFile(from / rel);
            const auto inNew = readWholeFile(to / rel);
            EXPECT_TRUE(inOld == content || inNew == content) << "after " << killAfter << " events: " << rel;
            if (inNew) {
                EXPECT_EQ(*inNew, content) << "a file under its own name is always whole: " << rel;
            }
        }
    }
}

}  // namespace
}  // namespace qiro
