/*
 * Tests the timed upkeep of the library in two layers. The scheduler tests drive a virtual main
 * loop by hand and record which job ran at which loop time, so hours pass without waiting. The
 * maintenance tests build a library on disk, call one job directly and check which files are left
 * and what was logged. History ages come from the harness clock, while the sweeps of temporaries
 * depend on real file times, so those tests set the clock from real time or make the files older.
 */
#include "LibraryFixture.h"

#include "library/BackgroundScheduler.h"
#include "library/LibraryMaintenance.h"
#include "support/FileAge.h"
#include "support/LogCapture.h"

#include <atomic>
#include <limits>

namespace qiro::test {

namespace {

// Records the loop time of each job instead of doing work. Both pointers are borrowed: the test
// must set them before the first run and keep the log and the loop alive while jobs can run.
struct CountingJobs final : MaintenanceJobs {
    std::vector<std::pair<std::string, Duration>>* log;
    MainLoop* loop;
    void deleteOldHistory() override { log->push_back({"history", loop->now()}); }
    void cleanTempDir() override { log->push_back({"tmp", loop->now()}); }
    void sweepWallpapers() override { log->push_back({"wallpapers", loop->now()}); }
};

using namespace std::chrono;

}  // namespace

TEST(BackgroundScheduler, FirstRunsThenIntervalsOnTheVirtualClock) {
    MainLoop loop;
    ScopedMainLoop installed(loop);
    std::vector<std::pair<std::string, Duration>> log;
    auto jobs = std::make_shared<CountingJobs>();
    jobs->log = &log;
    jobs->loop = &loop;
    BackgroundScheduler scheduler(loop, jobs);
    scheduler.start();
    EXPECT_EQ(scheduler.timerCount(), 3u);
    loop.advance(seconds(29));
    EXPECT_TRUE(log.empty());
    // 29 s + 12 h + 61 s ends exactly at the last expected entry, so a timer due at the very end
    // of an advance has to fire too.
    loop.advance(hours(12) + seconds(61));  // to 12 h 90 s
    const std::vector<std::pair<std::string, Duration>> expected{
        {"tmp", seconds(30)},
        {"history", seconds(60)},
        {"wallpapers", seconds(90)},
        {"tmp", hours(2) + seconds(30)},
        {"tmp", hours(4) + seconds(30)},
        {"history", hours(6) + seconds(60)},
        {"tmp", hours(6) + seconds(30)},
        {"tmp", hours(8) + seconds(30)},
        {"tmp", hours(10) + seconds(30)},
        {"history", hours(12) + seconds(60)},
        {"tmp", hours(12) + seconds(30)},
        {"wallpapers", hours(12) + seconds(90)},
    };
    // The expected list is not in time order, as the history run at 6 h 60 s stands before the
    // sweep at 6 h 30 s. Both lists are sorted by time, and since no two times are equal only one
    // order is possible.
    auto sorted = log;
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.second < b.second; });
    auto expectedSorted = expected;
    std::stable_sort(expectedSorted.begin(), expectedSorted.end(),
                     [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(sorted, expectedSorted);

    scheduler.stop();
    EXPECT_EQ(scheduler.timerCount(), 0u);
    const size_t before = log.size();
    // A further day covers all three intervals, so a timer that survived stop() would add an
    // entry.
    loop.advance(hours(24));
    EXPECT_EQ(log.size(), before);
}

TEST(BackgroundScheduler, NothingRunsOnceTheSchedulerIsGone) {
    MainLoop loop;
    ScopedMainLoop installed(loop);
    std::vector<std::pair<std::string, Duration>> log;
    auto jobs = std::make_shared<CountingJobs>();
    jobs->log = &log;
    jobs->loop = &loop;
    std::weak_ptr<MaintenanceJobs> weak = jobs;
    {
        // The move hands over the test's only strong reference, so the weak pointer shows whether
        // a callback left in the loop still holds the jobs.
        BackgroundScheduler scheduler(loop, std::move(jobs));
        scheduler.start();
    }
    EXPECT_TRUE(weak.expired());
    loop.advance(hours(13));
    EXPECT_TRUE(log.empty());
}

TEST(LibraryMaintenance, AgesAndLimits) {
    struct Case {
        const char* name;
        Json days;  // null: no setting
        int64_t ageDays;
        bool removed;
    };
    // The pair at 7.5 pins the fallback: 20 days survive, so the limit is not cut to 7, and 31
    // days go, so it is not switched off. A whole number written as 2.0 does count. 10^15 days are
    // 8.64 * 10^22 ms, far beyond int64_t, and must not wrap into a limit that deletes.
    const std::vector<Case> cases{
        {"31 days, limit 30", 30, 31, true},
        {"29 days, limit 30", 30, 29, false},
        {"limit 0 is off", 0, 400, false},
        {"limit -3 is off", -3, 400, false},
        {"7.5 counts as 30", 7.5, 20, false},
        {"7.5 counts as 30, 31 days", 7.5, 31, true},
        {"\"30\" counts as 30", "30", 31, true},
        {"no setting is 30", nullptr, 31, true},
        {"10^15 days remove nothing", Json(int64_t(1'000'000'000'000'000)), 400, false},
        {"INT64_MAX days remove nothing", Json(std::numeric_limits<int64_t>::max()), 400, false},
        {"2.0 days", 2.0, 3, true},
    };
    for (const auto& c : cases) {
        LibraryHarness h;
        LogCapture logs;
        if (!c.days.is_null()) h.settings->set("auto_delete_history_before_days", c.days);
        const int64_t now = h.clock->epochMillis();
        h.task("t", {{"created_at_ms", now - c.ageDays * 86400000}});
        LibraryMaintenance jobs(h.context, h.settings, h.wallpapers, h.clock);
        jobs.deleteOldHistory();
        EXPECT_EQ(!std::filesystem::exists(h.captures() / "t"), c.removed) << c.name;
        EXPECT_EQ(logs.contains("[INFO][Bg] deleted old task t"), c.removed) << c.name;
    }
}

TEST(LibraryMaintenance, CreationTimesThatCountAsNone) {
    LibraryHarness h;
    LogCapture logs;
    // Read as milliseconds this is 20 January 1970, which would be past the limit; the folder must
    // stay because so early a value does not count as a creation time.
    h.task("seconds_as_ms", {{"created_at_ms", 1.7e9}});
    h.task("iso_old", {{"created_at", "2020-01-01T00:00:00Z"}});
    h.task("undated", Json::object());
    h.task("broken", Json::object());
    writeText(h.captures() / "broken" / "meta.json", "{");
    LibraryMaintenance jobs(h.context, h.settings, h.wallpapers, h.clock);
    jobs.deleteOldHistory();
    EXPECT_TRUE(std::filesystem::exists(h.captures() / "seconds_as_ms"));
    EXPECT_FALSE(std::filesystem::exists(h.captures() / "iso_old"));
    EXPECT_TRUE(std::filesystem::exists(h.captures() / "undated"));
    EXPECT_TRUE(std::filesystem::exists(h.captures() / "broken"));

    // A failed removal warns instead of claiming the deletion.
    h.task("old", {{"created_at_ms", 1'000'000'000'000}});
    // The number is counted from the calls already made, so it hits the next removal whatever the
    // first sweep used up.
    h.files->failCall(FileCall::remove, h.files->calls(FileCall::remove) + 1, EBUSY);
    jobs.deleteOldHistory();
    EXPECT_FALSE(logs.contains("[INFO][Bg] deleted old task old"));
    EXPECT_TRUE(logs.containsSubstring("[WARN][Bg] delete old task failed old: "));
    EXPECT_TRUE(h.reporter->reports().empty());
}

TEST(LibraryMaintenance, TemporarySweepBySevenDays) {
    LibraryHarness h;
    const auto tmp = h.paths->tmpDir();
    writeText(tmp / "file.png", "x");
    writeText(tmp / "folder" / "inner", "x");
    // The files get real modification times, so the clock is set from real time; six and eight
    // days leave a day of room on either side of the limit.
    const int64_t realNow = epochMillisNow();
    LibraryMaintenance jobs(h.context, h.settings, h.wallpapers, h.clock);
    h.clock->set(realNow + 6 * 86400000LL);
    jobs.cleanTempDir();
    EXPECT_TRUE(std::filesystem::exists(tmp / "file.png"));
    h.clock->set(realNow + 8 * 86400000LL);
    jobs.cleanTempDir();
    EXPECT_FALSE(std::filesystem::exists(tmp / "file.png"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "folder"));
    std::filesystem::remove_all(tmp);
    jobs.cleanTempDir();  // a missing folder causes nothing
}

// The temporary sweep also takes, from every folder of the data folder, what interrupted writes and copies left a
// while ago; a temporary being written, other names and anything behind a link stay.
TEST(LibraryMaintenance, TemporarySweepTakesStaleTemporariesFromTheDataFolder) {
    LibraryHarness h;
    LogCapture logs;
    const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const auto data = h.dataDir();
    const std::vector<std::filesystem::path> stale = {
        data / ("captures/t/.meta.json.tmp-" + uuid),
        data / ("captures/t/.capture.png.tmp-" + uuid),
        data / ("presets/p/deep/.data.json.tmp-" + uuid),
        data / (".x.tmp-" + uuid),
    };
    // The first name still ends in 36 UUID characters, with 6 in place of the last F, so only its
    // younger age protects it.
    const std::vector<std::filesystem::path> kept = {
        data / ("captures/t/.data.json.tmp-" + uuid.substr(0, 35) + "6"),  // being written
        data / "captures/t/meta.json",
        data / ("captures/t/meta.json.tmp-" + uuid),  // not hidden
        h.dir / ("outside/.meta.json.tmp-" + uuid),   // behind a link
    };
    for (const auto& file : stale) writeText(file, "x");
    for (const auto& file : kept) writeText(file, "x");
    std::filesystem::create_directory_symlink(h.dir / "outside", data / "captures/link");
    std::filesystem::create_directories(data / ("captures/.folder.tmp-" + uuid));
    for (const auto& file : stale) makeFileOlder(file, 120);
    // Starts at 1 because the first entry gets its own age. The others become as old as the stale
    // files, so their name or place alone must save them.
    for (size_t i = 1; i < kept.size(); ++i) makeFileOlder(kept[i], 120);
    makeFileOlder(kept[0], 30);

    LibraryMaintenance jobs(h.context, h.settings, h.wallpapers, h.clock);
    jobs.cleanTempDir();
    for (const auto& file : stale) EXPECT_FALSE(std::filesystem::exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_TRUE(std::filesystem::is_directory(data / ("captures/.folder.tmp-" + uuid)));
    EXPECT_TRUE(logs.contains("[INFO][Bg] removed 4 stale temporaries from the data folder"));
}

}  // namespace qiro::test
