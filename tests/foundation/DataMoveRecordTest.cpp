// The move record's one rule, row by row of its table (DataMoveRecord.h): what a start does, what the pages hear,
// what a new move is told, and the one action that ends the record.
#include "core/Error.h"
#include "core/FileIO.h"
#include "core/Sha256.h"
#include "foundation/DataMigrationService.h"
#include "platform/headless/FailingFileOperations.h"
#include "platform/linux/PosixFileOperations.h"
#include "support/HeldExecutor.h"
#include "support/LogCapture.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using Recorded = DataMigrationService::RecordedMove;

void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    writeWholeFile(file, text);
}

std::string sign(std::string_view text) { return digestHex(hmacSha256("installation secret", text)); }

// One installation: a library of three tasks in the old folder, a move of it recorded into a prepared new folder.
struct World {
    test::TempDir tmp;
    fs::path base = tmp / "base";
    fs::path oldDir = tmp / "usb/Qiro.data";
    fs::path newDir = tmp / "share/Qiro.data";
    std::shared_ptr<FailingFileOperations> files =
        std::make_shared<FailingFileOperations>(std::make_shared<PosixFileOperations>());
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<test::HeldExecutor> queue = std::make_shared<test::HeldExecutor>();

    World() {
        fs::create_directories(base);
        for (const char* task : {"t1", "t2", "t3"}) put(oldDir / "captures" / task / "meta.json", task);
        fs::create_directories(newDir);
    }
    // A new process's service over the same folders.
    std::shared_ptr<DataMigrationService> service() {
        return std::make_shared<DataMigrationService>(files, base, events, nullptr, queue, sign);
    }
    void record() { service()->recordMove(oldDir.string(), newDir.string()); }
    fs::path recordFile() const { return base / DataMoveRecord::kFileName; }
    fs::path noteFile() const { return base / DataMoveRecord::kNoteFileName; }
    fs::path marker(const fs::path& folder) const { return folder / DataMoveRecord::kMarkerFileName; }
    int tasksIn(const fs::path& folder) const {
        if (fs::is_symlink(folder)) return 0;  // counted where it leads
        int n = 0;
        for (const char* task : {"t1", "t2", "t3"}) n += fs::exists(folder / "captures" / task / "meta.json");
        return n;
    }
    // The recorded move with one field changed and signed again, as this installation would have written it.
    void resign(const std::function<void(Json&)>& change) {
        Json body = Json::parse(readWholeFile(recordFile()).value());
        body.erase("signature");
        change(body);
        body["signature"] = sign(DataMoveRecord::kSignatureDomain + body.dump());
        writeWholeFile(recordFile(), body.dump());
    }
    void away(const fs::path& folder) { fs::rename(folder, folder.string() + ".away"); }
    void back(const fs::path& folder) {
        fs::remove_all(folder);
        fs::rename(folder.string() + ".away", folder);
    }
};

// What the person does to end a record: a switch without moving to `to` (the bridge drops the record with the
// folders before and after).
void switchWithoutMoving(World& w, const fs::path& current, const fs::path& to) {
    w.service()->dropRecordedMove({current.string(), to.string()});
}

TEST(DataMoveRecordTable, EveryRowStartsTellsAndEndsAsItsTableSays) {
    struct Row {
        std::string name;
        std::function<void(World&)> arrange;  // after the move was recorded
        bool dataDirIsNew;                    // the setting names the new folder (else the old one)
        Recorded start;
        std::string runEnds;              // the last phase of the start's run, "" when nothing runs
        bool kept;                        // the record is still on file after the start
        std::string told;                 // part of what the pages and a new move are told ("" nothing)
        std::function<void(World&)> end;  // the action that ends a kept record
        int tasksInNewAtEnd;
    };
    const auto switchToNew = [](World& w) { switchWithoutMoving(w, w.newDir, w.newDir); };
    const auto switchToOld = [](World& w) { switchWithoutMoving(w, w.newDir, w.oldDir); };
    const std::vector<Row> rows = {
        {"valid; the setting never named the new folder", [](World&) {}, false, Recorded::none, "", false, "", nullptr,
         0},
        {"valid; old folder recorded, holding nothing but its marker",
         [](World& w) {
             // Copied and cleaned, then the process ended before the record went; the new folder is away now.
             fs::rename(w.oldDir / "captures", w.newDir / "captures");
             w.away(w.newDir);
         },
         true, Recorded::none, "", false, "", nullptr, 0},
        {"valid; old folder recorded; new folder with its marker", [](World&) {}, true, Recorded::resumable, "done",
         false, "", nullptr, 3},
        {"valid; old folder back under another device number",
         [](World& w) { w.resign([](Json& b) { b["source"]["dev"] = b["source"]["dev"].get<uint64_t>() + 1; }); }, true,
         Recorded::resumable, "done", false, "", nullptr, 3},
        {"valid; old folder missing; new folder with its marker", [](World& w) { w.away(w.oldDir); }, true,
         Recorded::resumable, "failed", true,
         "is not there; the move goes on at a start when it is back. To end it without what is left there, switch "
         "without moving to the current folder",
         switchToNew, 0},
        {"valid; another folder at the old path",
         [](World& w) {
             w.away(w.oldDir);
             put(w.oldDir / "captures/other/meta.json", "o");
         },
         true, Recorded::resumable, "failed", true, "is not the one the move started from", switchToNew, 0},
        {"valid; a link at the old path",
         [](World& w) {
             w.away(w.oldDir);
             fs::create_directory_symlink(w.tmp / "usb/Qiro.data.away", w.oldDir);
         },
         true, Recorded::resumable, "failed", true, "is not the one the move started from", switchToNew, 0},
        {"valid; new folder without its marker, the folder recorded", [](World& w) { fs::remove(w.marker(w.newDir)); },
         true, Recorded::resumable, "done", false, "", nullptr, 3},
        {"valid; a folder at the new folder's marker name, the folder recorded",
         [](World& w) {
             fs::remove(w.marker(w.newDir));
             fs::create_directory(w.marker(w.newDir));
         },
         true, Recorded::resumable, "done", false, "", nullptr, 3},
        {"valid; a bare mount point at the new path",
         [](World& w) {
             w.away(w.newDir);
             fs::create_directories(w.newDir);
         },
         true, Recorded::waitingForFolder, "", true, "waits for \"", switchToOld, 0},
        {"valid; new folder missing", [](World& w) { w.away(w.newDir); }, true, Recorded::waitingForFolder, "", true,
         "\" without moving", switchToOld, 0},
        {"valid; both folders missing",
         [](World& w) {
             w.away(w.newDir);
             w.away(w.oldDir);
         },
         true, Recorded::waitingForFolder, "", true, "waits for both folders",
         [](World& w) {
             // Both back: the next start finishes the move.
             w.back(w.newDir);
             w.back(w.oldDir);
             ASSERT_TRUE(w.service()->finishRecordedMove(w.newDir.string()));
         },
         3},
        {"cannot be read: a folder at its name",
         [](World& w) {
             fs::remove(w.recordFile());
             fs::create_directory(w.recordFile());
         },
         true, Recorded::none, "", true, "its record cannot be read", switchToOld, 0},
        {"cannot be read: a read error at the start",
         [](World& w) { w.files->failCall(FileCall::readFile, w.files->calls(FileCall::readFile) + 1, EIO); }, true,
         Recorded::none, "", true,
         "still holds data",  // read again, it is whole
         [](World& w) { ASSERT_TRUE(w.service()->finishRecordedMove(w.newDir.string())); }, 3},
        {"damaged: cut short",
         [](World& w) {
             const std::string text = readWholeFile(w.recordFile()).value();
             writeWholeFile(w.recordFile(), text.substr(0, text.size() / 2));
         },
         true, Recorded::none, "", true, "may still hold data", switchToOld, 0},
        {"damaged: signed with another secret",
         [](World& w) {
             Json body = Json::parse(readWholeFile(w.recordFile()).value());
             body["signature"] = std::string(64, '0');
             writeWholeFile(w.recordFile(), body.dump());
         },
         true, Recorded::none, "", true, "signature does not match", switchToOld, 0},
        {"replayed after the move ended",
         [](World& w) {
             const std::string record = readWholeFile(w.recordFile()).value();
             const std::string note = readWholeFile(w.noteFile()).value();
             ASSERT_TRUE(w.service()->finishRecordedMove(w.newDir.string()));
             ASSERT_FALSE(fs::exists(w.recordFile()));
             put(w.oldDir / "captures/t9/meta.json", "a task made after the move");
             writeWholeFile(w.recordFile(), record);
             writeWholeFile(w.noteFile(), note);
             w.events->clear();
         },
         true, Recorded::resumable, "done", false, "", nullptr, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::LogCapture log;
        World w;
        w.record();
        row.arrange(w);
        const fs::path dataDir = row.dataDirIsNew ? w.newDir : w.oldDir;

        // A start: what the record says of the data folder, then the run when there is one to finish.
        const Recorded start = w.service()->recordedMoveInto(dataDir.string());
        EXPECT_EQ(start, row.start);
        if (start == Recorded::resumable) EXPECT_TRUE(w.service()->finishRecordedMove(dataDir.string()));
        const auto events = w.events->events();
        if (row.runEnds.empty()) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back().args.at(0).at("phase"), row.runEnds);
        }
        EXPECT_EQ(fs::exists(w.recordFile()), row.kept);
        if (start == Recorded::waitingForFolder) {
            EXPECT_EQ(w.tasksIn(dataDir), 0) << "nothing is made or moved at the path of a folder the move waits for";
        }

        // The pages: appCheckBaseDataDir's question tells a record that stays, once, with the way out.
        w.events->clear();
        w.service()->recordedMoveInto(dataDir.string(), true);
        if (row.told.empty()) {
            EXPECT_TRUE(w.events->events().empty());
        } else {
            const auto heard = w.events->events();
            ASSERT_EQ(heard.size(), 1u);
            const Json told = heard[0].args.at(0);
            EXPECT_EQ(told.at("phase"), "failed");
            const std::string error = told.at("error");
            EXPECT_NE(error.find(row.told), std::string::npos) << error;
            EXPECT_NE(error.find("witch"), std::string::npos) << "names the action that ends it: " << error;
        }

        // A new move is refused with the same words while a record is on file.
        auto mover = w.service();
        const std::string refusal = mover->settleHoldingFlag(dataDir.string()).told;
        EXPECT_EQ(mover->moveOnRecord(), row.kept);
        if (row.kept) EXPECT_NE(refusal.find(row.told), std::string::npos) << refusal;

        // The one action that ends it; no marker or note outlives the record.
        if (row.end) row.end(w);
        w.service()->recordedMoveInto((row.end ? dataDir : w.newDir).string());
        EXPECT_FALSE(fs::exists(w.recordFile()));
        EXPECT_FALSE(fs::exists(w.noteFile()));
        EXPECT_FALSE(fs::is_regular_file(w.marker(w.newDir)));
        EXPECT_FALSE(fs::exists(w.marker(w.oldDir)));
        EXPECT_EQ(w.tasksIn(w.newDir), row.tasksInNewAtEnd);
        EXPECT_EQ(w.tasksIn(w.newDir) + w.tasksIn(w.oldDir) + w.tasksIn(w.oldDir.string() + ".away") +
                      w.tasksIn(w.newDir.string() + ".away"),
                  3)
            << "every task in one folder";
    }
}

}  // namespace
}  // namespace qiro
