// A data-folder move killed at every point of its road, then the host started again: the start shows every task
// exactly once, whole, and leaves no stale temporary behind.
#include "bridge/DataDirectoryActions.h"
#include "core/FileIO.h"
#include "core/Sha256.h"
#include "foundation/BookmarkService.h"
#include "foundation/DataMigrationService.h"
#include "foundation/LocalKvService.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/headless/HeadlessBookmarks.h"
#include "platform/linux/PosixFileOperations.h"
#include "support/FileAge.h"
#include "support/HeldExecutor.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;

// Where the process dies: before the n-th file operation, right after the n-th write of the move's record (before
// the setting changes), or in the middle of the n-th copy, once half the bytes sit in the copy's temporary.
enum class Moment { before, afterRecord, midCopy };

// File operations that end the process with SIGKILL at one chosen point.
class KillSwitchFiles final : public FileOperations {
public:
    KillSwitchFiles(std::shared_ptr<FileOperations> inner, int killAt, Moment moment)
        : inner_(std::move(inner)), killAt_(killAt), moment_(moment) {}

    std::vector<FileInfo> list(const fs::path& folder) override {
        return around([&] { return inner_->list(folder); });
    }
    std::optional<FileInfo> info(const fs::path& path) override {
        return around([&] { return inner_->info(path); });
    }
    std::string readFile(const fs::path& file, size_t limit) override {
        return around([&] { return inner_->readFile(file, limit); });
    }
    void writeAtomically(const fs::path& file, std::string_view data, unsigned mode) override {
        around([&] { return (inner_->writeAtomically(file, data, mode), 0); });
        if (moment_ == Moment::afterRecord && ++records_ == killAt_) die();
    }
    bool createFolder(const fs::path& folder, bool withParents) override {
        return around([&] { return inner_->createFolder(folder, withParents); });
    }
    void move(const fs::path& from, const fs::path& to) override {
        around([&] { return (inner_->move(from, to), 0); });
    }
    void remove(const fs::path& path) override {
        around([&] { return (inner_->remove(path), 0); });
    }
    void clearFolder(const fs::path& folder) override {
        around([&] { return (inner_->clearFolder(folder), 0); });
    }
    bool removeEmptyFolder(const fs::path& folder) override {
        return around([&] { return inner_->removeEmptyFolder(folder); });
    }
    CopyResult copyFile(const fs::path& from, const fs::path& to, bool replace) override {
        if (moment_ == Moment::midCopy && ++copies_ == killAt_) {
            const std::string bytes = readWholeFile(from).value_or("");
            writeWholeFile(to.parent_path() / atomicTemporaryName(to.filename().string()),
                           bytes.substr(0, bytes.size() / 2));
            die();
        }
        return around([&] { return inner_->copyFile(from, to, replace); });
    }
    // Counted, not done: a killed process loses nothing the page cache holds (syncing guards against power cuts),
    // and a whole file system's sync can take long on a busy machine.
    void syncFileSystem(const fs::path&) override {
        around([] { return 0; });
    }
    bool sameContent(const fs::path& a, const fs::path& b) override {
        return around([&] { return inner_->sameContent(a, b); });
    }

private:
    [[noreturn]] static void die() {
        ::kill(::getpid(), SIGKILL);
        ::_exit(99);
    }
    template <class Call>
    std::invoke_result_t<Call> around(Call call) {
        if (moment_ == Moment::before && ++calls_ == killAt_) die();
        return call();
    }

    std::shared_ptr<FileOperations> inner_;
    const int killAt_;
    const Moment moment_;
    int calls_ = 0;
    int records_ = 0;
    int copies_ = 0;
};

// Every regular file below `root` that is named as a temporary.
std::vector<std::string> temporariesIn(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        if (atomicTemporaryTarget(it->path().filename().string())) out.push_back(it->path().string());
    }
    return out;
}

// Every move marker below `root`.
std::vector<std::string> markersIn(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == DataMigrationService::kMarkerFileName) out.push_back(it->path().string());
    }
    return out;
}

// The installation's signature of the move's record, the same in every process of the test.
std::string sign(std::string_view text) { return digestHex(hmacSha256("installation secret", text)); }

// What the host's start does with the data folder before anything reads it; answers the data folder then.
fs::path startHost(const fs::path& base) {
    auto events = std::make_shared<RecordingEventSink>();
    auto settings = std::make_shared<SettingsService>(base, events);
    const PathService paths(base, settings);
    auto files = std::make_shared<KillSwitchFiles>(std::make_shared<PosixFileOperations>(), 0, Moment::before);
    auto migration = std::make_shared<DataMigrationService>(files, base, events, nullptr,
                                                            std::make_shared<test::HeldExecutor>(), sign);
    migration->finishRecordedMove(paths.baseDataDir().string());
    return paths.baseDataDir();
}

TEST(DataFolderMove, EveryStartAfterAKillShowsEveryTaskExactlyOnce) {
    std::map<std::string, std::string> library;  // relative path in the data folder: content
    for (int t = 1; t <= 2; ++t) {
        const std::string task = "captures/task" + std::to_string(t) + "/";
        library[task + "meta.json"] = "{\"task_id\":\"task" + std::to_string(t) + "\"}";
        library[task + "capture.png"] = std::string(5000 + t, static_cast<char>('a' + t));
    }
    library["presets/p/data.json"] = "{}";

    int kills = 0;
    for (const Moment moment : {Moment::before, Moment::afterRecord, Moment::midCopy}) {
        for (int killAt = 1;; ++killAt) {
            ASSERT_LT(killAt, 1000) << "the move never ended";
            test::TempDir d;
            const fs::path base = d / "base";
            const fs::path oldDir = base / "Qiro.data";  // the default folder
            const fs::path newDir = d / "new/Qiro.data";
            for (const auto& [rel, content] : library) {
                fs::create_directories((oldDir / rel).parent_path());
                writeWholeFile(oldDir / rel, content);
            }
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                auto files = std::make_shared<KillSwitchFiles>(std::make_shared<PosixFileOperations>(), killAt, moment);
                auto events = std::make_shared<RecordingEventSink>();
                auto settings = std::make_shared<SettingsService>(base, events);
                auto paths = std::make_shared<PathService>(base, settings);
                auto bookmarks = std::make_shared<BookmarkService>(std::make_shared<LocalKvService>(base), settings,
                                                                   std::make_shared<HeadlessBookmarks>(), nullptr,
                                                                   d.path().string());
                auto queue = std::make_shared<test::HeldExecutor>();
                auto migration = std::make_shared<DataMigrationService>(files, base, events, nullptr, queue, sign);
                DataDirectoryActions actions({settings, paths, bookmarks, migration, files});
                try {
                    actions.setBaseDataDir(Json::array({newDir.string()}));
                    queue->runAll();
                } catch (...) {
                    ::_exit(2);
                }
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;
            const std::string label = "moment " + std::to_string(static_cast<int>(moment)) + " at " +
                                      std::to_string(killAt) + (killed ? "" : " (not killed)");

            // The next start comes a while later: what the killed run was writing is old by then.
            for (const auto& name : temporariesIn(d.path())) test::makeFileOlder(name, 120);
            const fs::path current = startHost(base);
            ASSERT_TRUE(current == oldDir || current == newDir) << label << ": " << current;
            const fs::path other = current == oldDir ? newDir : oldDir;
            for (const auto& [rel, content] : library) {
                EXPECT_EQ(readWholeFile(current / rel), content) << label << ": " << rel;
                EXPECT_FALSE(fs::exists(other / rel)) << label << ": " << rel << " shown twice";
            }
            EXPECT_EQ(temporariesIn(d.path()), std::vector<std::string>{}) << label;
            EXPECT_FALSE(fs::exists(base / DataMigrationService::kRecordFileName)) << label;
            EXPECT_FALSE(fs::exists(base / DataMoveRecord::kNoteFileName)) << label;
            EXPECT_EQ(markersIn(d.path()), std::vector<std::string>{}) << label << ": no marker outlives its record";
            if (!killed) {
                EXPECT_EQ(current, newDir) << label;
                break;
            }
            ++kills;
        }
    }
    EXPECT_GT(kills, 20);
}

}  // namespace
}  // namespace qiro
