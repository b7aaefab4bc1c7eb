// Core's file helpers and the file layer where the file system has no nameless files, no no-replace rename or no
// hard links (LimitedFileSystem.h): what they leave, and that racing writers never replace each other.
#include "LimitedFileSystem.h"

#include "core/Error.h"
#include "core/FileIO.h"
#include "platform/linux/PosixFileOperations.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;

// Sets the limits for one test; lifts them and the fsync hook when it ends.
struct Limits {
    Limits(bool noNamelessFiles, bool noNoReplaceRename, bool noHardLinks, int renameDelayMicros = 0) {
        qiroLimitFileSystem(noNamelessFiles, noNoReplaceRename, noHardLinks, renameDelayMicros);
    }
    ~Limits() {
        qiroLimitFileSystem(0, 0, 0, 0);
        qiroOnFsync(nullptr, nullptr);
    }
};

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

const FreeNameDraw kExportName = [](int attempt) { return "Qiro_" + std::to_string(attempt) + ".png"; };

// Eight writers at once (on a slow mount), each giving twelve files or folders the first free name of 0, 1, ...:
// every one keeps a name of its own, none is replaced.
TEST(FileSystemFallbacks, ConcurrentMovesNeverReplaceAFileOrAFolder) {
    const Limits limits(true, true, true, 2000);
    constexpr int kWriters = 8, kEach = 12;
    for (const bool folders : {false, true}) {
        test::TempDir dir;
        const fs::path out = dir / "out";
        fs::create_directory(out);
        PosixFileOperations files;
        std::atomic<int> failures{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                for (int i = 0; i < kEach; ++i) {
                    const std::string id = std::to_string(w) + "-" + std::to_string(i);
                    const fs::path source = dir / id;
                    if (folders) {
                        fs::create_directory(source);
                        writeWholeFile(source / "id", id);
                    } else {
                        writeWholeFile(source, id);
                    }
                    for (int k = 0;; ++k) {
                        if (k == kWriters * kEach) {
                            ++failures;
                            break;
                        }
                        try {
                            if (folders) {
                                files.move(source, out / std::to_string(k));
                                break;
                            }
                            if (renameWithoutReplacing(source, out / std::to_string(k))) break;
                        } catch (const ErrorException& e) {
                            if (e.error().code == EEXIST) continue;
                            ADD_FAILURE() << e.error().description;
                            ++failures;
                            break;
                        }
                    }
                }
            });
        }
        for (auto& t : writers) t.join();
        EXPECT_EQ(failures.load(), 0) << folders;
        std::set<std::string> ids;
        for (const auto& name : namesIn(out))
            ids.insert(readWholeFile(folders ? out / name / "id" : out / name).value_or(""));
        EXPECT_EQ(ids.size(), size_t{kWriters * kEach}) << folders;
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out"}) << folders;
    }
}

// A writer killed once its bytes are written, before the file has its name, leaves nothing; only where files
// cannot be nameless is its hidden temporary left (the exports sweep such leftovers of their own).
TEST(FileSystemFallbacks, AWriterKilledOnItsWayLeavesNothingWhereFilesCanBeNameless) {
    for (const bool nameless : {true, false}) {
        test::TempDir dir;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            qiroLimitFileSystem(!nameless, 0, 0, 0);
            qiroOnFsync([](int, void*) { ::raise(SIGKILL); }, nullptr);
            try {
                writeFileUnderFreeName(dir.path(), kExportName, 1, "bytes");
            } catch (...) {}
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << nameless;
        const auto names = namesIn(dir.path());
        if (nameless) {
            EXPECT_TRUE(names.empty());
        } else {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(atomicTemporaryTarget(names[0]), "Qiro_0.png");
        }
    }
}

// In a folder everyone can write, another user swaps a link to a file of ours in for the temporary once the bytes
// are written: nothing is ever written through it, and it never gets an output name.
TEST(FileSystemFallbacks, ALinkSwappedInForTheTemporaryIsNeverWrittenThroughNorNamed) {
    for (const bool nameless : {true, false}) {
        const Limits limits(!nameless, false, false);
        test::TempDir dir;
        const fs::path shared = dir / "shared";
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms::all);
        const fs::path victim = dir / "victim";
        writeWholeFile(victim, "precious");
        struct Swap {
            fs::path folder, victim;
            int swapped = 0;
        } swap{shared, victim};
        qiroOnFsync(
            [](int, void* context) {
                auto& s = *static_cast<Swap*>(context);
                for (const auto& e : fs::directory_iterator(s.folder)) {
                    fs::remove(e.path());
                    fs::create_symlink(s.victim, e.path());
                    ++s.swapped;
                }
            },
            &swap);
        std::optional<fs::path> written;
        int code = 0;
        try {
            written = writeFileUnderFreeName(shared, kExportName, 2, "export");
        } catch (const ErrorException& e) {
            code = e.error().code;
        }
        qiroOnFsync(nullptr, nullptr);
        EXPECT_EQ(readWholeFile(victim), "precious") << nameless;
        if (nameless) {
            EXPECT_EQ(swap.swapped, 0);
            ASSERT_TRUE(written);
            EXPECT_FALSE(fs::is_symlink(*written));
            EXPECT_EQ(readWholeFile(*written), "export");
        } else {
            EXPECT_EQ(swap.swapped, 1);
            EXPECT_FALSE(written);
            EXPECT_EQ(code, ESTALE);
            EXPECT_FALSE(fs::exists(fs::symlink_status(shared / "Qiro_0.png")));
        }
    }
}

}  // namespace
}  // namespace qiro
