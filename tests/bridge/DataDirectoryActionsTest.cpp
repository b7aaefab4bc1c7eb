/*
 * Runs the data-folder actions against real folders in a temporary directory and checks replies,
 * files, settings and events. Setting a new folder stores it at once and, unless told to skip,
 * queues a migration that the test runs by hand; so the state between the two can be examined. A
 * wrapper around the file operations fails chosen calls. An interrupted move leaves a record in
 * the base folder, which blocks further moves until a switch without moving ends it. Tests
 * therefore run in the order set, run the queue, read the data_dir_migration events.
 */
#include "bridge/ActionFixture.h"
#include "bridge/DataDirectoryActions.h"
#include "core/FileIO.h"
#include "foundation/DataMigrationService.h"
#include "platform/headless/FailingFileOperations.h"
#include "platform/linux/PosixFileOperations.h"
#include "support/HeldExecutor.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;

// Writes a test file and makes its parent folders first, so a row can name a deep path in one
// call.
void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    writeWholeFile(file, text);
}

// The common registry with the data-folder actions over real folders; migrations wait in a held queue.
class DataDirFixture : public test::ActionFixture {
protected:
    // The members files and queue have their initialisers run before this body, so the migration
    // service can take them here. The service must exist before the actions, and the slot is
    // filled last, ahead of a test's first call.
    DataDirFixture() {
        // The first callback lets the service drop the bookmark of a path, the second signs the
        // text of a move record. Both reach the fixture's bookmarks through this, so the service
        // must not run them after the fixture is gone.
        migration = std::make_shared<DataMigrationService>(
            files, tmp.path(), events, [this](const std::string& path) { bookmarks->forget(path); }, queue,
            [this](std::string_view text) { return bookmarks->signRecord(text); });
        // The same files object goes to the actions and to the migration service, so an injected
        // failure or a call count covers both.
        DataDirectoryServices d{settings, paths, bookmarks, migration, files};
        actions = std::make_shared<DataDirectoryActions>(d);
        services->dataFolderActions = dataDirectoryActionsRegistrar(actions);
    }

    // Dereferences the setting without a check, so it relies on base_data_dir having a value,
    // which it has even before a test sets one.
    std::string configured() const { return settings->get("base_data_dir")->get<std::string>(); }
    // Keeps the order in which events were sent and takes the first argument as the payload, so
    // back() is the latest phase of a migration.
    std::vector<Json> migrationEvents() const {
        std::vector<Json> out;
        for (const auto& e : events->events()) {
            if (e.event == "data_dir_migration") out.push_back(e.args.at(0));
        }
        return out;
    }
    // Gives "<ok>" for a call that succeeded and the full error text otherwise, so one comparison
    // covers both.
    std::string error(const std::string& action, const Json& args) { return errorText(call(action, args)); }
    // A set to `path`, its migration run to the end.
    void moveTo(const fs::path& path) {
        // A failed ASSERT leaves only this helper; the calling test goes on. Tests that depend on
        // the outcome check the last event or the setting themselves.
        ASSERT_EQ(errorText(call("appSetBaseDataDir", {path.string()})), "<ok>");
        queue->runAll();
    }

    // Passes calls on to the real file operations until a test asks for a failure. Failures are
    // chosen by kind of call, its running number and an error code.
    std::shared_ptr<FailingFileOperations> files =
        std::make_shared<FailingFileOperations>(std::make_shared<PosixFileOperations>());
    // Holds queued work until runAll, which makes the time between the action's reply and the
    // migration visible.
    std::shared_ptr<test::HeldExecutor> queue = std::make_shared<test::HeldExecutor>();
    std::shared_ptr<DataMigrationService> migration;
    std::shared_ptr<DataDirectoryActions> actions;
    const std::string busy = "Data directory operation in progress. Please wait until it finishes.";
};

TEST_F(DataDirFixture, ArgumentsMustBeAbsolutePathStrings) {
    // Ends in the required name, so the refusal below comes from where it lies and not from the
    // name rule.
    const fs::path tmpFolder = tmp / "_qo_tmp/Qiro.data";
    struct Case {
        std::string action;
        Json args;
        std::string error;
    };
    // A missing argument, a wrong type and a relative path share one text. The temporary folder
    // has its own text and is refused for setting even when the migration is skipped.
    const std::vector<Case> cases = {
        {"appCanonicalPath", Json::array(), "invalid arguments: appCanonicalPath requires (path)"},
        {"appCheckDataDirEmpty", {1}, "invalid arguments: appCheckDataDirEmpty requires (path)"},
        {"appClearDataDir", {nullptr}, "invalid arguments: appClearDataDir requires (path)"},
        {"appSetBaseDataDir", Json::array(), "invalid arguments: appSetBaseDataDir requires (path)"},
        {"appClearDataDir", {"rel/Qiro.data"}, "invalid arguments: appClearDataDir requires (path)"},
        {"appSetBaseDataDir", {"Qiro.data"}, "invalid arguments: appSetBaseDataDir requires (path)"},
        {"appSetBaseDataDir", {""}, "invalid arguments: appSetBaseDataDir requires (path)"},
        {"appClearDataDir",
         {tmpFolder.string()},
         "invalid arguments: appClearDataDir: target must not be inside the temporary folder"},
        {"appSetBaseDataDir",
         {tmpFolder.string(), true},
         "invalid arguments: appSetBaseDataDir: target must not be inside the temporary folder"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.action, c.args), c.error) << c.action << " " << c.args;
    // The refusals must come before anything is made on disk or stored.
    EXPECT_FALSE(fs::exists(tmpFolder));
    EXPECT_EQ(settings->get("base_data_dir"), Json(""));
    // A path that does not exist has no canonical form, and the reply is null instead of an error.
    EXPECT_EQ(value(call("appCanonicalPath", {(tmp / "missing").string()})), Json(nullptr));
    fs::create_directory_symlink(tmp.path(), tmp / "alias");
    // The link is resolved and the trailing slash dropped: "alias/" answers with the temporary
    // folder's own path.
    EXPECT_EQ(value(call("appCanonicalPath", {(tmp / "alias/").string()})), Json(tmp.path().string()));
}

// The name is checked on the path as given and on where it leads, before anything on disk changes.
TEST_F(DataDirFixture, NameRuleHoldsBeforeAnyChange) {
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "links");
    // As given, this path ends in the required name, but it leads to a folder called home; the
    // check on the resolved path is what refuses it.
    fs::create_directory_symlink(tmp / "home", tmp / "links/Qiro.data");
    struct Case {
        fs::path path;
        bool passes;
    };
    // Letter case and a trailing slash do not matter, but the last component must match in full:
    // "Qiro.data.x" fails although it begins with the name.
    const std::vector<Case> cases = {
        {tmp / "a/Qiro.data", true},    {tmp / "b/QIRO.DATA", true},
        {tmp / "c/Qiro.data/", true},   {tmp / "d/foo", false},
        {tmp / "e/Qiro.data.x", false}, {tmp / "links/Qiro.data", false},  // a link named Qiro.data to another folder
    };
    for (const auto& c : cases) {
        // Read anew for each row, because every passing row moves the setting to its own folder.
        const std::string before = configured();
        // Skipping the migration keeps the queue empty, so the busy guard does not refuse the
        // calls that follow.
        const std::string set = error("appSetBaseDataDir", {c.path.string(), true});
        // For a passing row this answer is not compared: the path has just become the current
        // folder, which the clear action refuses anyway.
        const std::string clear = error("appClearDataDir", {c.path.string()});
        if (c.passes) {
            EXPECT_EQ(set, "<ok>") << c.path;
            // Setting a folder also makes its captures folder; that it is still there shows the
            // clear call after it removed nothing.
            EXPECT_TRUE(fs::is_directory(c.path / "captures")) << c.path;
            continue;
        }
        EXPECT_EQ(set, "invalid arguments: appSetBaseDataDir: path must end with /Qiro.data") << c.path;
        EXPECT_EQ(clear, "invalid arguments: appClearDataDir: path must end with /Qiro.data") << c.path;
        EXPECT_EQ(configured(), before) << c.path;
        EXPECT_FALSE(fs::exists(c.path / "captures")) << c.path;
    }
    // The folder behind the link must not have gained a captures folder from the refused calls.
    EXPECT_TRUE(fs::is_empty(tmp / "home"));
    // The row given as "c/Qiro.data/" was the last to pass, so its path without the slash is what
    // remains after the failing rows.
    EXPECT_EQ(configured(), (tmp / "c/Qiro.data").string()) << "the canonical path is stored";
}

// Containment is refused in both directions, and the comparison uses resolved paths, so a link or
// another spelling does not get round it.
TEST_F(DataDirFixture, NestingIsCheckedOnResolvedPaths) {
    const fs::path current = tmp / "data/Qiro.data";
    moveTo(current);
    fs::create_directory_symlink(tmp / "data", tmp / "alias");
    events->clear();
    // This is the current folder under another name. Switching to the same folder is allowed and
    // its migration has nothing to move.
    EXPECT_EQ(error("appSetBaseDataDir", {(tmp / "alias/Qiro.data/").string()}), "<ok>");
    queue->runAll();
    // A migration with no work still reports: a single event with phase "done" and a total of 0.
    EXPECT_EQ(migrationEvents().size(), 1u);
    EXPECT_EQ(migrationEvents().at(0).at("phase"), "done");
    EXPECT_EQ(migrationEvents().at(0).at("total"), 0);

    const std::string nested =
        "invalid arguments: appSetBaseDataDir: source and target data directories must not contain each other";
    // The text names the current folder in its resolved form, whichever spelling the caller used
    // for the target.
    const std::string separate =
        "invalid arguments: appClearDataDir: target must be separate from current base_data_dir (" + current.string() +
        ")";
    EXPECT_EQ(error("appSetBaseDataDir", {(current / "in/Qiro.data").string()}), nested);
    // The folder "in" does not exist, so the part of the path that does exist has to be resolved
    // through the link before the two are compared.
    EXPECT_EQ(error("appSetBaseDataDir", {(tmp / "alias/Qiro.data/in/Qiro.data").string()}), nested);
    EXPECT_EQ(error("appClearDataDir", {(current / "in/Qiro.data").string()}), separate);
    EXPECT_EQ(error("appClearDataDir", {current.string()}), separate);
    // Clearing the current folder through an alias would delete live data, so it is refused like
    // the direct path above.
    EXPECT_EQ(error("appClearDataDir", {(tmp / "alias/Qiro.data").string()}), separate);

    // A child's parent: the current folder moves inside another Qiro.data.
    moveTo(tmp / "outer/Qiro.data/in/Qiro.data");
    // Now the direction is reversed: the target holds the current folder, and moving up into it is
    // refused too.
    EXPECT_EQ(error("appSetBaseDataDir", {(tmp / "outer/Qiro.data").string()}), nested);
    EXPECT_EQ(error("appClearDataDir", {(tmp / "outer/Qiro.data").string()}),
              "invalid arguments: appClearDataDir: target must be separate from current base_data_dir (" +
                  (tmp / "outer/Qiro.data/in/Qiro.data").string() + ")");

    // Names that only share a prefix are not nested.
    moveTo(tmp / "data/Qiro.data");
    // Skipping leaves no migration pending, which the clear call below needs to get past the busy
    // guard.
    EXPECT_EQ(error("appSetBaseDataDir", {(tmp / "data2/Qiro.data").string(), true}), "<ok>");
    // The folder stopped being the current one with the call above, so the same path that was
    // refused earlier may now be cleared.
    EXPECT_EQ(error("appClearDataDir", {(tmp / "data/Qiro.data").string()}), "<ok>");
}

TEST_F(DataDirFixture, TheBusyGuardRefusesFolderChangesWhileAMigrationRuns) {
    // Gives the default folder content, so that the queued migration has something to move and its
    // end can be seen on disk.
    put(tmp / "Qiro.data/captures/t/meta.json", "m");
    ASSERT_EQ(error("appSetBaseDataDir", {(tmp / "new/Qiro.data").string()}), "<ok>");
    // The work is queued and not run. The migrating flag stays set from here until runAll, and
    // that is the span the next checks use.
    ASSERT_EQ(queue->pending(), 1u);
    const auto before = configured();
    EXPECT_EQ(error("appClearDataDir", {(tmp / "x/Qiro.data").string()}), busy);
    EXPECT_EQ(error("appSetBaseDataDir", {(tmp / "y/Qiro.data").string()}), busy);
    EXPECT_EQ(error("appUseDefaultBaseDataDir", Json::array()), busy);
    // The guard must act before the target is made, or a refused call would leave a stray folder.
    EXPECT_FALSE(fs::exists(tmp / "y"));
    EXPECT_EQ(configured(), before);
    // The three actions that only report are not held back by a running migration.
    EXPECT_TRUE(call("appCheckBaseDataDir").ok());
    EXPECT_TRUE(call("appCheckDataDirEmpty", {tmp.path().string()}).ok());
    EXPECT_TRUE(call("appCanonicalPath", {tmp.path().string()}).ok());
    queue->runAll();
    EXPECT_EQ(migrationEvents().back().at("phase"), "done");
    EXPECT_EQ(readWholeFile(tmp / "new/Qiro.data/captures/t/meta.json"), "m");

    // Every failing body clears the flag.
    EXPECT_NE(error("appSetBaseDataDir", {(tmp / "z/foo").string()}), "<ok>");
    // Each of these calls raises the flag and fails for another reason. Were it left set by one of
    // them, the next would answer with the busy text; the exact error for the file target below
    // shows that this does not happen.
    EXPECT_NE(error("appClearDataDir", {"rel/Qiro.data"}), "<ok>");
    EXPECT_NE(error("appClearDataDir", {(tmp / "new/Qiro.data").string()}), "<ok>");
    put(tmp / "file/Qiro.data", "a file");
    EXPECT_EQ(error("appSetBaseDataDir", {(tmp / "file/Qiro.data").string()}),
              "invalid arguments: appSetBaseDataDir: target exists but is not a directory: " +
                  (tmp / "file/Qiro.data").string());
    EXPECT_FALSE(migration->isMigrating());
    // Going back to the default starts no migration, so the flag is down again when the call
    // returns.
    EXPECT_EQ(value(call("appUseDefaultBaseDataDir")), Json({{"path", (tmp / "Qiro.data").string()}}));
    EXPECT_FALSE(migration->isMigrating());
}

TEST_F(DataDirFixture, SkipMigrationIsTheBoolTrueOrOne) {
    struct Case {
        Json skip;  // null: missing
        bool skips;
    };
    // The skip argument follows the reader's boolean rule: true and 1 skip, while the string
    // "true" reads as no boolean and counts as not given. The action does not refuse the wrong
    // type.
    const std::vector<Case> cases = {{true, true}, {1, true}, {"true", false}, {nullptr, false}, {0, false}};
    int n = 0;
    for (const auto& c : cases) {
        // A fresh target for each row, t0 to t4, so no row depends on a folder made by the one
        // before.
        const fs::path target = tmp / ("t" + std::to_string(n++)) / "Qiro.data";
        Json args = {target.string()};
        if (!c.skip.is_null()) args.push_back(c.skip);
        ASSERT_EQ(error("appSetBaseDataDir", args), "<ok>") << c.skip;
        // A migration is queued even though the folder being left has no files to move.
        EXPECT_EQ(queue->pending(), c.skips ? 0u : 1u) << c.skip;
        EXPECT_EQ(migration->isMigrating(), !c.skips) << c.skip;
        // Ends the held migration before the next row, whose set call would otherwise be refused
        // as busy.
        queue->runAll();
        EXPECT_FALSE(migration->isMigrating());
        EXPECT_EQ(configured(), target.string());
    }
    // Matched up to "from=" because the rest of the line holds paths that change with each run.
    EXPECT_TRUE(log.containsSubstring("[INFO][appSetBaseDataDir] skip migration as requested (from="));
}

// The first switch leaves the default folder and the second leaves a custom one; just the second
// may drop a bookmark.
TEST_F(DataDirFixture, SkippingForgetsTheOldBookmarkExceptTheDefaults) {
    const fs::path custom = tmp / "custom/Qiro.data";
    fs::create_directories(custom);
    fs::create_directories(tmp / "Qiro.data");
    // Both bookmarks are saved up front, so that a missing one later can be laid to the switch
    // itself.
    bookmarks->saveBookmark(custom);
    bookmarks->saveBookmark(tmp / "Qiro.data");
    ASSERT_EQ(error("appSetBaseDataDir", {custom.string(), true}), "<ok>");
    EXPECT_TRUE(bookmarks->lookupBookmarkData((tmp / "Qiro.data").string())) << "the default's bookmark stays";
    ASSERT_EQ(error("appSetBaseDataDir", {(tmp / "next/Qiro.data").string(), true}), "<ok>");
    EXPECT_FALSE(bookmarks->lookupBookmarkData(custom.string()));
}

TEST_F(DataDirFixture, CheckDataDirEmptyTable) {
    fs::create_directories(tmp / "empty");
    // System and write-probe files do not count as content: a folder holding nothing else is
    // reported as empty.
    put(tmp / "probes/.DS_Store", "");
    put(tmp / "probes/.qiro_write_probe_123", "");
    // A hidden file that is neither of the two kinds above does count, so this folder is not
    // empty.
    put(tmp / "hidden/.a", "");
    put(tmp / "file", "x");
    // The reply describes the folder behind the link, so this row must match the one for probes.
    fs::create_directory_symlink(tmp / "probes", tmp / "link");
    // Order of the flags: exists, isEmpty, isFile. A missing path counts as empty, a plain file
    // does not.
    auto reply = [](bool exists, bool isEmpty, bool isFile) {
        return Json{{"exists", exists}, {"isEmpty", isEmpty}, {"isFile", isFile}};
    };
    const std::vector<std::pair<std::string, Json>> cases = {
        {"missing", reply(false, true, false)}, {"file", reply(true, false, true)},
        {"empty", reply(true, true, false)},    {"probes", reply(true, true, false)},
        {"hidden", reply(true, false, false)},  {"link", reply(true, true, false)},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(value(call("appCheckDataDirEmpty", {(tmp / name).string()})), expected) << name;
    }
    // Failures are numbered from the start of the test, so the calls made so far plus one means
    // the next listing. A folder that cannot be listed is reported as not empty, which keeps a
    // caller from treating unseen data as absent; the reason goes to the log.
    files->failCall(FileCall::list, files->calls(FileCall::list) + 1, EACCES);
    EXPECT_EQ(value(call("appCheckDataDirEmpty", {(tmp / "empty").string()})), reply(true, false, false));
    EXPECT_TRUE(log.containsSubstring("[WARN][appCheckDataDirEmpty] list failed " + (tmp / "empty").string() + ": "));
}

TEST_F(DataDirFixture, ClearEmptiesTheFolderWithoutFollowingLinks) {
    const fs::path target = tmp / "other/Qiro.data";
    // Hidden files belong to what is cleared, unlike a listing that would pass over them.
    put(target / ".hidden", "h");
    put(target / "captures/t/meta.json", "m");
    put(tmp / "outside/kept", "kept");
    // A link to a folder outside the target. Clearing must remove the link itself and leave what
    // it points to.
    fs::create_directory_symlink(tmp / "outside", target / "link");
    EXPECT_EQ(error("appClearDataDir", {target.string()}), "<ok>");
    // The folder stays and just its entries go.
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_EQ(readWholeFile(tmp / "outside/kept"), "kept");

    // Nothing to clear is a success, not an error.
    EXPECT_EQ(error("appClearDataDir", {(tmp / "missing/Qiro.data").string()}), "<ok>");
    put(tmp / "file/Qiro.data", "f");
    // A plain file at the path also answers success, and the file is left as it was.
    EXPECT_EQ(error("appClearDataDir", {(tmp / "file/Qiro.data").string()}), "<ok>");
    EXPECT_EQ(readWholeFile(tmp / "file/Qiro.data"), "f");

    fs::create_directories(tmp / "far/Qiro.data");
    put(tmp / "far/Qiro.data/x", "x");
    fs::create_directory_symlink(tmp / "far/Qiro.data", tmp / "near-Qiro.data");
    fs::create_directories(tmp / "links");
    // The link and the folder it leads to both end in the required name, so the name rule passes
    // and the refusal must come from the rule against links.
    fs::create_directory_symlink(tmp / "far/Qiro.data", tmp / "links/Qiro.data");
    EXPECT_EQ(error("appClearDataDir", {(tmp / "links/Qiro.data").string()}),
              "invalid arguments: appClearDataDir: target must not be a symbolic link");
    EXPECT_EQ(readWholeFile(tmp / "far/Qiro.data/x"), "x");
    EXPECT_FALSE(migration->isMigrating());
}

// The target, or a folder in it, swapped for a link to another folder after the checks: nothing outside is touched.
TEST_F(DataDirFixture, ClearDoesNotFollowAFolderSwappedForALinkAfterTheChecks) {
    fs::path victim;
    fs::path outside;
    // Runs just before the folder is cleared, after the action's own checks have passed, and puts
    // a link where the real folder was. It reads victim and outside by reference, so each round
    // sets them before the call.
    files->beforeCall(FileCall::clearFolder, [&](const fs::path&) {
        fs::rename(victim, victim.parent_path() / "moved-away");
        fs::create_directory_symlink(outside, victim);
    });
    for (const std::string swapped : {"", "captures"}) {
        // A new directory for each round, because the hook renames folders that the next round
        // needs under their first names.
        test::TempDir d;
        const fs::path target = d / "Qiro.data";
        put(target / "captures/t/meta.json", "m");
        put(d / "outside/kept", "kept");
        // One round swaps the target itself, the other the captures folder within it.
        victim = swapped.empty() ? target : target / swapped;
        outside = d / "outside";
        const std::string result = error("appClearDataDir", {target.string()});
        if (swapped.empty()) {
            // No exact text is asked for; what counts is that clearing does not go on through a
            // target that has become a link.
            EXPECT_NE(result, "<ok>") << "the swapped-in link is refused";
        } else {
            EXPECT_EQ(result, "<ok>");
            // Here the hook's "moved-away" folder lies within the target as well, so an empty
            // target means that both it and the link are gone.
            EXPECT_TRUE(fs::is_empty(target)) << "the link inside was unlinked";
        }
        EXPECT_EQ(readWholeFile(d / "outside/kept"), "kept") << swapped;
        EXPECT_FALSE(migration->isMigrating());
    }
}

TEST_F(DataDirFixture, ClearRefusesAFolderHoldingTheBaseFolder) {
    const fs::path outer = tmp / "outer/Qiro.data";
    // A second pair of services whose base folder lies within the folder to be cleared, an
    // arrangement the fixture's own services do not have.
    auto innerSettings = std::make_shared<SettingsService>(outer / "base", events);
    auto innerPaths = std::make_shared<PathService>(outer / "base", innerSettings);
    put(outer / "base/keep", "k");
    // The data folder is set somewhere else, so the check against the current data folder passes
    // and the one for the base folder has to refuse.
    innerSettings->set("base_data_dir", (tmp / "elsewhere/Qiro.data").string());
    // Called without a router, so a refusal arrives as a thrown ActionError. Its message has no
    // "invalid arguments: " in front, unlike the text the other tests compare.
    DataDirectoryActions inner({innerSettings, innerPaths, bookmarks, migration, files});
    try {
        inner.clearDataDir({outer.string()});
        // ADD_FAILURE does not leave the test, so the file is still checked below.
        ADD_FAILURE() << "cleared";
    } catch (const ActionError& e) {
        EXPECT_EQ(e.message(), "appClearDataDir: target must not contain the user data folder");
    }
    EXPECT_EQ(readWholeFile(outer / "base/keep"), "k");
}

// A settings write that does not land fails the action before any bookmark change or migration.
TEST_F(DataDirFixture, AFailedSettingsWriteChangesNothing) {
    // A custom folder with one file in it is the current state that both failing actions must
    // leave alone.
    const fs::path custom = tmp / "custom/Qiro.data";
    moveTo(custom);
    put(custom / "captures/t/meta.json", "m");
    const fs::path store = tmp / "_qo_settings/dict";
    // With a plain file where the store folder was, no file can be created below that path, so the
    // write of the setting fails. The real store is kept aside to be put back at the end.
    fs::rename(store, tmp / "_qo_settings/aside");
    put(store, "a file where the store folder belongs");
    events->clear();
    // Taken before the calls, so that access started or ended by a failing action would show as a
    // difference.
    const auto startsBefore = bookmarks->accessing();

    // The setting is saved before the migration is queued, so a failed save leaves nothing to undo
    // there. The text has no "invalid arguments: " prefix, as the arguments were right.
    EXPECT_EQ(error("appSetBaseDataDir", {(tmp / "next/Qiro.data").string()}),
              "appSetBaseDataDir: failed to save base_data_dir");
    EXPECT_EQ(error("appUseDefaultBaseDataDir", Json::array()),
              "appUseDefaultBaseDataDir: failed to save base_data_dir");
    // Nothing may be left behind by either failure: no queued work, no event, no flag.
    EXPECT_EQ(queue->pending(), 0u);
    EXPECT_TRUE(migrationEvents().empty());
    EXPECT_FALSE(migration->isMigrating());
    EXPECT_EQ(bookmarks->accessing(), startsBefore);
    EXPECT_EQ(readWholeFile(custom / "captures/t/meta.json"), "m");
    EXPECT_FALSE(fs::exists(tmp / "next/Qiro.data/captures/t"));

    fs::remove(store);
    // With the store back in place the setting must still name the folder used before the two
    // calls.
    fs::rename(tmp / "_qo_settings/aside", store);
    EXPECT_EQ(configured(), custom.string());
}

// A move that did not finish stays on record: no new move takes its place, and while its new folder is away (a
// drive not mounted) that folder is reported unavailable and nothing is made at its path.
TEST_F(DataDirFixture, AnUnfinishedMoveOnRecordBlocksANewMoveAndItsFolderIsNotMade) {
    const fs::path custom = tmp / "custom/Qiro.data";
    put(tmp / "Qiro.data/captures/t/meta.json", "m");
    // No copy has run in this test yet, so number 1 is the first file of the move below. The set
    // call itself succeeds; the failure shows later, in the queued run.
    files->failCall(FileCall::copyFile, 1, EIO);
    moveTo(custom);
    ASSERT_EQ(migrationEvents().back().at("phase"), "failed");
    // The expected text is built with the same function the action uses, so the test fixes the
    // folder and the advice in it but not the wording around them.
    const std::string refusal = DataDirectoryActions::earlierMoveMessage(
        "\"" + (tmp / "Qiro.data").string() +
        "\" still holds data; the move goes on at the next start. Switch to that folder "
        "without moving to end that move");
    // The refusal comes before the target folder is made and before the setting changes; the
    // checks that follow hold it to both.
    EXPECT_EQ(error("appSetBaseDataDir", {(tmp / "next/Qiro.data").string()}), refusal);
    EXPECT_FALSE(fs::exists(tmp / "next/Qiro.data"));
    EXPECT_EQ(configured(), custom.string());
    EXPECT_FALSE(migration->isMigrating());
    EXPECT_EQ(value(call("appCheckBaseDataDir")).at("has_access"), true);

    // Renaming the new folder away stands in for a drive that is gone. The setting still names the
    // old path, where an empty folder made in its place would hide the missing data.
    fs::rename(custom, tmp / "custom/unmounted");
    EXPECT_EQ(value(call("appCheckBaseDataDir")).at("has_access"), false);
    EXPECT_FALSE(fs::exists(custom)) << "nothing is made at the path of the folder the move waits for";
    fs::rename(tmp / "custom/unmounted", custom);

    // A record that cannot be read is kept, and still blocks a new move.
    files->failCall(FileCall::readFile, files->calls(FileCall::readFile) + 1, EACCES);
    EXPECT_EQ(value(call("appCheckBaseDataDir")).at("has_access"), true);
    // An unreadable record must be kept: dropping it would lose the knowledge that the first
    // folder still holds files.
    EXPECT_TRUE(fs::exists(tmp / DataMigrationService::kRecordFileName));
    EXPECT_EQ(error("appSetBaseDataDir", {(tmp / "next/Qiro.data").string()}), refusal);

    // A switch without a move ends the record (and its marker); then moves go again.
    ASSERT_EQ(error("appSetBaseDataDir", {(tmp / "next/Qiro.data").string(), true}), "<ok>");
    // The record lies in the base folder and the marker in the folder moved to; a switch that ends
    // the move has to remove both.
    EXPECT_FALSE(fs::exists(tmp / DataMigrationService::kRecordFileName));
    EXPECT_FALSE(fs::exists(custom / DataMigrationService::kMarkerFileName));
    moveTo(tmp / "last/Qiro.data");
    EXPECT_EQ(migrationEvents().back().at("phase"), "done");
}

// The default data folder as a link to a folder on another disk: a move moves the folder the link names, every
// file of it, and the link stays; a folder of plain files without a data folder's folders moves them too.
TEST_F(DataDirFixture, AMoveTakesEveryEntryOfTheFolderTheOldPathNames) {
    // The real folder does not carry the required name; the default path that links to it does,
    // and that is enough for a move out of it.
    const fs::path disk = tmp / "disk/library";
    put(disk / "captures/t/meta.json", "m");
    put(disk / "captures/t/capture.png", "png");
    fs::create_directory_symlink(disk, tmp / "Qiro.data");
    const fs::path custom = tmp / "custom/Qiro.data";
    moveTo(custom);
    const Json last = migrationEvents().back();
    EXPECT_EQ(last.at("phase"), "done");
    // Two files move and the total is 1: they share the folder captures/t, so the total does not
    // count files.
    EXPECT_EQ(last.at("total"), 1);
    // The event gives the path as configured, not the folder the link resolves to.
    EXPECT_EQ(last.at("oldPath"), (tmp / "Qiro.data").string());
    EXPECT_EQ(readWholeFile(custom / "captures/t/meta.json"), "m");
    EXPECT_EQ(readWholeFile(custom / "captures/t/capture.png"), "png");
    EXPECT_FALSE(fs::exists(disk / "captures/t")) << "the moved files leave the folder the link names";
    EXPECT_TRUE(fs::is_symlink(tmp / "Qiro.data"));
    EXPECT_FALSE(fs::exists(tmp / DataMigrationService::kRecordFileName));
    EXPECT_FALSE(fs::exists(custom / DataMigrationService::kMarkerFileName));
    // A finished move leaves no record in the base folder and no marker at either end.
    EXPECT_FALSE(fs::exists(disk / DataMigrationService::kMarkerFileName));

    put(custom / "notes.txt", "n");
    // Removing the three usual folders leaves notes.txt alone, so the move must take entries it
    // does not know by name.
    fs::remove_all(custom / "captures");
    fs::remove_all(custom / "presets");
    fs::remove_all(custom / "backgrounds");
    moveTo(tmp / "plain/Qiro.data");
    EXPECT_EQ(migrationEvents().back().at("phase"), "done");
    EXPECT_EQ(readWholeFile(tmp / "plain/Qiro.data/notes.txt"), "n");
    EXPECT_FALSE(fs::exists(custom / "notes.txt"));
}

// A record that cannot be read (damaged, or its secret unreadable) is kept, never moves anything, and the refusal
// names the folder its text still shows; a switch to that folder without moving ends it, markers and all.
TEST_F(DataDirFixture, AnUnreadableRecordEndsThroughASwitchWithoutMoving) {
    const fs::path custom = tmp / "custom/Qiro.data";
    const fs::path old = tmp / "Qiro.data";
    put(old / "captures/t/meta.json", "m");
    // The first copy fails, which leaves a real record and marker on disk for the test to damage.
    files->failCall(FileCall::copyFile, 1, EIO);
    moveTo(custom);
    ASSERT_EQ(migrationEvents().back().at("phase"), "failed");
    const fs::path record = tmp / DataMigrationService::kRecordFileName;
    // The intact text is kept, so that each round can write its own damage over the record instead
    // of adding to the last.
    const std::string text = readWholeFile(record).value();
    // One text is cut in half and the other is no JSON at all. The second holds no path, yet the
    // refusal must name the old folder, so that name cannot come from the record's text alone.
    for (const std::string& damaged : {text.substr(0, text.size() / 2), std::string("\x01garbage")}) {
        SCOPED_TRACE(damaged);
        writeWholeFile(record, damaged);
        // A damaged record counts as no known move into the folder, so nothing is resumed on its
        // account, while the refusal below shows that it still blocks.
        EXPECT_EQ(migration->recordedMoveInto(custom.string()), DataMigrationService::RecordedMove::none);
        EXPECT_TRUE(fs::exists(record)) << "no silent drop";
        EXPECT_EQ(error("appSetBaseDataDir", {(tmp / "next/Qiro.data").string()}),
                  DataDirectoryActions::earlierMoveMessage(
                      "a move of the data folder is on record, but its record cannot be read (damaged record); \"" +
                      old.string() + "\" may still hold data. Switch to \"" + old.string() +
                      "\" without moving to end that move"));
    }
    EXPECT_EQ(readWholeFile(old / "captures/t/meta.json"), "m");
    // Switching back to the folder that still holds the data is the way out the refusal names, and
    // it must work although the record cannot be read.
    ASSERT_EQ(error("appSetBaseDataDir", {old.string(), true}), "<ok>");
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(custom / DataMigrationService::kMarkerFileName));
    EXPECT_EQ(configured(), old.string());
    moveTo(tmp / "last/Qiro.data");
    EXPECT_EQ(migrationEvents().back().at("phase"), "done");
    // The file has come through the failed move, the damage and the switch back, and is moved now
    // by an ordinary migration.
    EXPECT_EQ(readWholeFile(tmp / "last/Qiro.data/captures/t/meta.json"), "m");
}

TEST_F(DataDirFixture, CheckBaseDataDirAndUseDefault) {
    const std::string defaultDir = (tmp / "Qiro.data").string();
    // Before any choice is made the default path is reported as a directory, but without access
    // and as not configured.
    EXPECT_EQ(value(call("appCheckBaseDataDir")), Json({{"path", defaultDir},
                                                        {"is_dir", true},
                                                        {"has_access", false},
                                                        {"is_default", true},
                                                        {"is_configured", false}}));
    moveTo(tmp / "custom/Qiro.data");
    EXPECT_EQ(value(call("appCheckBaseDataDir")), Json({{"path", (tmp / "custom/Qiro.data").string()},
                                                        {"is_dir", true},
                                                        {"has_access", true},
                                                        {"is_default", false},
                                                        {"is_configured", true}}));
    // Unlike setting a folder, this does not move the data back; it stores the default path and
    // makes its three folders.
    EXPECT_EQ(value(call("appUseDefaultBaseDataDir")), Json({{"path", defaultDir}}));
    EXPECT_EQ(queue->pending(), 0u) << "no migration";
    for (const char* name : {"captures", "presets", "backgrounds"})
        EXPECT_TRUE(fs::is_directory(tmp / "Qiro.data" / name));
    // The path is the same as at the start of the test, but is_configured is now true: the default
    // chosen on purpose is stored as a setting, and access is reported.
    EXPECT_EQ(value(call("appCheckBaseDataDir")), Json({{"path", defaultDir},
                                                        {"is_dir", true},
                                                        {"has_access", true},
                                                        {"is_default", true},
                                                        {"is_configured", true}}));
}

// A grant secret that cannot be read fails the move with what went wrong, never as the setting.
TEST_F(DataDirFixture, ARecordThatCannotBeWrittenIsNotBlamedOnTheSetting) {
    put(tmp / "Qiro.data/captures/t/meta.json", "m");
    // The record of a move must be signed before it is written, so a failing signature stops the
    // move before it begins.
    bookmarkPlatform->failSign = true;
    const std::string refusal = error("appSetBaseDataDir", {(tmp / "next/Qiro.data").string()});
    // With a start position of 0, rfind can match only at the beginning of the text, so this is a
    // test for the prefix.
    EXPECT_EQ(refusal.rfind("appSetBaseDataDir: failed to record the move: ", 0), 0u) << refusal;
    EXPECT_EQ(refusal.find("base_data_dir"), std::string::npos) << refusal;
    // The failed attempt must leave neither a record nor the flag, or later moves would be refused
    // for a move that did not start.
    EXPECT_FALSE(migration->moveOnRecord());
    EXPECT_FALSE(migration->isMigrating());
}

// A record cut short after a "from" of 60 KB, as a build without the note beside it left it: a new move is refused
// naming that folder, and the switch without moving ends it; neither ends the process.
TEST_F(DataDirFixture, ALongDamagedRecordIsReadWithoutRecursion) {
    const fs::path custom = tmp / "custom/Qiro.data";
    moveTo(custom);
    // The path is 60,011 characters long: one slash, 60,000 letters and the ten of "/Qiro.data". A
    // reader that went one call deeper for each character could run out of stack on it.
    const std::string from = "/" + std::string(60000, 'a') + "/Qiro.data";
    const std::string text =
        Json{{"from", from}, {"marker", "M"}, {"signature", "s"}, {"source", nullptr}, {"to", custom.string()}}.dump();
    // Cuts after the complete "from" value: 9 characters come before the path, and the other 31 of
    // the 40 reach the comma after the signature. The text is broken JSON without "to", but the
    // old folder can still be read from it.
    put(tmp / DataMigrationService::kRecordFileName, text.substr(0, from.size() + 40));
    const std::string refusal = error("appSetBaseDataDir", {(tmp / "next/Qiro.data").string()});
    EXPECT_NE(refusal.find("\"" + from + "\" may still hold data"), std::string::npos);
    // The long path does not exist, so the record is ended by switching to the folder already in
    // use.
    EXPECT_EQ(error("appSetBaseDataDir", {custom.string(), true}), "<ok>");
    EXPECT_FALSE(fs::exists(tmp / DataMigrationService::kRecordFileName));
}

// A record that cannot be read (a folder at its name): appCheckBaseDataDir goes on with the data folder and tells
// the pages that a move is on record, naming the folder before the move; a new move's refusal names it too.
TEST_F(DataDirFixture, ARecordThatCannotBeReadIsToldNamingTheFolderBeforeTheMove) {
    const fs::path custom = tmp / "custom/Qiro.data";
    const fs::path old = tmp / "Qiro.data";
    put(old / "captures/t/meta.json", "m");
    files->failCall(FileCall::copyFile, 1, EIO);
    moveTo(custom);
    const fs::path record = tmp / DataMigrationService::kRecordFileName;
    fs::remove(record);
    // A folder at the record's name makes the record present but impossible to read as a file, and
    // its text is lost with the removed file.
    fs::create_directory(record);
    // Drops the events of the failed move, so the one event counted below must come from
    // appCheckBaseDataDir.
    events->clear();
    // The unreadable record does not take access to the data folder away; the trouble is told
    // through an event beside the normal reply.
    EXPECT_EQ(value(call("appCheckBaseDataDir")).at("has_access"), true);
    const auto heard = migrationEvents();
    // The checks below index the list, so the test ends here if no event was sent.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].at("phase"), "failed");
    const std::string told = heard[0].at("error");
    EXPECT_NE(told.find("cannot be read"), std::string::npos) << told;
    EXPECT_NE(told.find("\"" + old.string() + "\" may still hold data"), std::string::npos) << told;
    const std::string refusal = error("appSetBaseDataDir", {(tmp / "next/Qiro.data").string()});
    EXPECT_NE(refusal.find("\"" + old.string() + "\""), std::string::npos) << refusal;
    EXPECT_EQ(error("appSetBaseDataDir", {old.string(), true}), "<ok>");
    // The switch must remove what stands at the record's name even when it is a folder.
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(readWholeFile(old / "captures/t/meta.json"), "m");
}

// The folder a move started from deleted since: the refusal names the switch without moving to the current folder,
// never a switch to the folder that is gone (which would make it anew, empty).
TEST_F(DataDirFixture, AnOldFolderDeletedSinceIsNotOfferedAsTheWayOut) {
    const fs::path custom = tmp / "custom/Qiro.data";
    const fs::path old = tmp / "old/Qiro.data";
    moveTo(old);
    put(old / "captures/t/meta.json", "m");
    // The earlier move may have used copy calls of its own, so the failure is set on the next one
    // instead of on number 1.
    files->failCall(FileCall::copyFile, files->calls(FileCall::copyFile) + 1, EIO);
    moveTo(custom);
    ASSERT_EQ(migrationEvents().back().at("phase"), "failed");
    // With the starting folder gone there is nothing left to switch back to, which changes the
    // advice in the refusal.
    fs::remove_all(old);
    const std::string refusal = error("appSetBaseDataDir", {(tmp / "next/Qiro.data").string()});
    EXPECT_NE(refusal.find("switch without moving to the current folder \"" + custom.string() + "\""),
              std::string::npos)
        << refusal;
    EXPECT_EQ(refusal.find("Switch to \"" + old.string()), std::string::npos) << refusal;
    // Switching to the folder already in use changes no path, but it ends the recorded move, and
    // the move after it goes through.
    EXPECT_EQ(error("appSetBaseDataDir", {custom.string(), true}), "<ok>");
    moveTo(tmp / "next/Qiro.data");
    EXPECT_EQ(migrationEvents().back().at("phase"), "done");
}

// A setting edited by hand to a folder not named as a data folder: the switch goes, the move ends "failed" saying
// why, nothing of that folder moves, and the record goes with the run.
TEST_F(DataDirFixture, AMoveFromAFolderNoDataFolderHasFailsSayingWhy) {
    const fs::path documents = tmp / "Documents";
    put(documents / "letter.txt", "l");
    // Set through the service, because the action would refuse a folder of this name.
    ASSERT_TRUE(settings->set("base_data_dir", documents.string()));
    // The name rule applies to the target, so the set call succeeds; the folder being left is
    // judged when the queued migration runs.
    moveTo(tmp / "next/Qiro.data");
    const Json last = migrationEvents().back();
    EXPECT_EQ(last.at("phase"), "failed");
    EXPECT_NE(last.at("error").get<std::string>().find("is not a data folder"), std::string::npos) << last;
    EXPECT_EQ(readWholeFile(documents / "letter.txt"), "l");
    EXPECT_FALSE(fs::exists(tmp / "next/Qiro.data/letter.txt"));
    // A failed copy keeps its record so the move can go on later. This failure would be the same
    // on each attempt, so no record stays to block the next move.
    EXPECT_FALSE(migration->moveOnRecord());
}

}  // namespace
}  // namespace qiro
