/*
 * Runs the POSIX file operations against real files in a temporary folder and checks both what
 * they return and what is left on disk. Fixtures are built and inspected with std::filesystem and
 * raw system calls, so a result is judged by something other than the operation under test.
 * Failures are read as errno values through one helper that catches the thrown error. A wrapper
 * around the real operations adds failures at a chosen call and a hook that changes the tree just
 * before a removal. Links get the closest attention: an operation has to act on the link itself
 * and leave its target alone.
 */
#include "core/Error.h"
#include "core/FileIO.h"
#include "platform/headless/FailingFileOperations.h"
#include "platform/linux/PosixFileOperations.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& file, const std::string& text) { writeWholeFile(file, text); }

// An empty result becomes the text "<missing>", so a lost file shows up as a plain mismatch in the
// test output.
std::string content(const fs::path& file) { return readWholeFile(file).value_or("<missing>"); }

// The errno an operation failed with; 0 when it did not throw.
int errnoOf(const std::function<void()>& operation) {
    // Only ErrorException is turned into a number. Another exception type passes through and fails
    // the test, so it can't be mistaken for an expected errno.
    try {
        operation();
    } catch (const ErrorException& e) {
        // The code is an errno only in this domain. The check is non-fatal, so the code is still
        // returned and the caller's comparison is reported too.
        EXPECT_EQ(e.error().domain, "POSIX");
        return e.error().code;
    }
    return 0;
}

// The names in a folder, sorted.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    // Dot-files are included, while "." and ".." are not. The iterator gives no fixed order, which
    // is why the names are sorted before they are compared with a literal list.
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A failed ASSERT here leaves only this helper, since gtest implements it as a return. The calling
// test is marked failed but runs on.
void makeFifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }

// A listening Unix socket bound at `path`; the descriptor is left open for the test's life.
void makeSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a small fixed array. The strict comparison leaves room for the terminating zero
    // that strcpy writes, so a long temporary path fails here instead of overrunning the array.
    ASSERT_LT(path.string().size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, path.c_str());
    // Binding is what creates the socket entry in the folder, and that entry is all the copy test
    // needs.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
}

// gtest builds a new fixture object for each test, so tests share no files and can reuse the same
// names.
class FileOperationsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    PosixFileOperations ops;
};

TEST_F(FileOperationsTest, ListAndInfoDescribeEntriesWithoutFollowingLinks) {
    put(dir / "a.txt", "hello");
    put(dir / ".hidden", "");
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink(dir / "sub", dir / "link-to-sub");
    makeFifo(dir / "fifo");

    std::map<std::string, FileInfo> byName;
    for (const auto& entry : ops.list(dir.path())) byName[entry.name] = entry;
    // Five entries were made, so this count also shows that the dot-file is listed and that "."
    // and ".." are not.
    ASSERT_EQ(byName.size(), 5u);
    EXPECT_EQ(byName["a.txt"].kind, FileKind::regular);
    EXPECT_EQ(byName["a.txt"].size, 5u);
    EXPECT_EQ(byName[".hidden"].kind, FileKind::regular);
    EXPECT_TRUE(byName["sub"].isFolder());
    EXPECT_TRUE(byName["link-to-sub"].isLink());
    // The kind comes from the link itself. Code that walks a tree by isFolder() therefore doesn't
    // descend through a link.
    EXPECT_FALSE(byName["link-to-sub"].isFolder());
    EXPECT_EQ(byName["fifo"].kind, FileKind::special);

    // A trailing slash normally makes path lookup follow a link to its folder. Here the answer
    // must still describe the link, under a name without the slash.
    ASSERT_TRUE(ops.info(dir / "link-to-sub/").has_value());
    EXPECT_EQ(ops.info(dir / "link-to-sub/")->name, "link-to-sub");
    EXPECT_TRUE(ops.info(dir / "link-to-sub")->isLink());
    EXPECT_FALSE(ops.info(dir / "missing").has_value());
    // "a.txt" is a file, so nothing can exist below it. That counts as absent, like a missing
    // name, and info returns an empty value where list would throw.
    EXPECT_FALSE(ops.info(dir / "a.txt/below").has_value());
    EXPECT_EQ(errnoOf([&] { ops.list(dir / "missing"); }), ENOENT);
    EXPECT_EQ(errnoOf([&] { ops.list(dir / "a.txt"); }), ENOTDIR);

    // The kinds-only listing names the same entries with the same kinds, and fails the same way.
    std::map<std::string, FileKind> kinds;
    for (const auto& entry : ops.listKinds(dir.path())) kinds[entry.name] = entry.kind;
    std::map<std::string, FileKind> listed;
    // Reduces the full entries to name and kind so that the two maps can be compared whole. A
    // missing, extra or differently classified entry then fails the comparison.
    for (const auto& [name, entry] : byName) listed[name] = entry.kind;
    EXPECT_EQ(kinds, listed);
    EXPECT_EQ(errnoOf([&] { ops.listKinds(dir / "missing"); }), ENOENT);
    EXPECT_EQ(errnoOf([&] { ops.listKinds(dir / "a.txt"); }), ENOTDIR);
}

TEST_F(FileOperationsTest, BirthTimeIsTheCreationTimeWhereTheFileSystemRecordsOne) {
    put(dir / "old", "x");
    // Both the access and the modification time are moved to the past. A creation time read from
    // the wrong field then differs clearly from the real one.
    const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "old").c_str(), times, 0), 0);
    struct statx stx {};
    ASSERT_EQ(::statx(AT_FDCWD, (dir / "old").c_str(), 0, STATX_BTIME, &stx), 0);
    const auto birth = ops.info(dir / "old")->birthTimeMs;
    // The kernel sets this bit only when it filled in the creation time. Not every file system
    // records one, so the expectation is chosen at run time.
    if ((stx.stx_mask & STATX_BTIME) != 0) {
        // Seconds are scaled up and nanoseconds cut down to whole milliseconds: 5 s and 7,900,000
        // ns give 5007.
        EXPECT_EQ(birth, stx.stx_btime.tv_sec * 1000 + stx.stx_btime.tv_nsec / 1000000);
        EXPECT_GT(birth, int64_t{978307200} * 1000);
    } else {
        // Without a recorded creation time, the time set above is expected instead: 978307200 s is
        // 978307200000 ms.
        EXPECT_EQ(birth, int64_t{978307200} * 1000);
    }
}

TEST_F(FileOperationsTest, ReadFileTakesRegularFilesOnly) {
    put(dir / "file", "12345");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    makeFifo(dir / "fifo");
    // The limit is inclusive: five bytes pass with a limit of 5, and the first case below shows
    // the same file failing with a limit of 4.
    EXPECT_EQ(ops.readFile(dir / "file", 5), "12345");
    struct Case {
        std::string name;
        size_t limit;
        int err;
    };
    // Each kind of refusal has its own errno. The link fails although its target is a readable
    // file. The fifo has no writer, so a plain blocking open would hang the test instead of giving
    // EINVAL.
    const std::vector<Case> cases = {
        {"file", 4, EFBIG}, {"link", 100, ELOOP}, {"folder", 100, EISDIR}, {"fifo", 100, EINVAL}, {"none", 100, ENOENT},
    };
    for (const auto& c : cases) EXPECT_EQ(errnoOf([&] { ops.readFile(dir / c.name, c.limit); }), c.err) << c.name;
}

TEST_F(FileOperationsTest, CreateFolderTellsMadeFromExisting) {
    put(dir / "file", "x");
    fs::create_directory(dir / "there");
    fs::create_directory_symlink(dir / "there", dir / "link");
    // The result tells whether this call made the folder, so the same call repeated on the next
    // line returns false without throwing.
    EXPECT_TRUE(ops.createFolder(dir / "new", false));
    EXPECT_FALSE(ops.createFolder(dir / "new", false));
    EXPECT_FALSE(ops.createFolder(dir / "there/", true));
    // A link that leads to a folder counts as an existing folder here, unlike in the removing and
    // clearing operations.
    EXPECT_FALSE(ops.createFolder(dir / "link", false));
    EXPECT_EQ(errnoOf([&] { ops.createFolder(dir / "file", true); }), EEXIST);
    // Parents are made only when the second argument is true. The failed call must leave no
    // partial chain behind, so "a" is checked as well.
    EXPECT_EQ(errnoOf([&] { ops.createFolder(dir / "a/b/c", false); }), ENOENT);
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_TRUE(ops.createFolder(dir / "a/b/c", true));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_FALSE(ops.createFolder(dir / "a/b/c", true));
    EXPECT_EQ(errnoOf([&] { ops.createFolder(dir / "file/x", true); }), ENOTDIR);
}

// A plain rename silently replaces an existing file, and an empty folder when the source is a
// folder. Each kind of target is therefore tried with both a file and a folder as the source.
TEST_F(FileOperationsTest, MoveNeverReplaces) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> makeTarget;
    };
    // The dangling link guards against an existence check that follows links: such a check would
    // find nothing at the target, and the link would be overwritten.
    const std::vector<Case> cases = {
        {"file", [](const fs::path& p) { put(p, "old"); }},
        {"empty folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
    };
    for (const auto& c : cases) {
        // Both source kinds share this folder, so their source and target names differ to keep the
        // second round clear of the first.
        test::TempDir d;
        for (const bool sourceIsFolder : {false, true}) {
            const fs::path from = d / (sourceIsFolder ? "from-folder" : "from-file");
            const fs::path to = d / (sourceIsFolder ? "to-folder" : "to-file");
            if (sourceIsFolder) {
                fs::create_directory(from);
            } else {
                put(from, "new");
            }
            c.makeTarget(to);
            // symlink_status looks at the link itself. Plain status would report the dangling link
            // as not found, before and after the move alike.
            const auto targetType = fs::symlink_status(to).type();
            EXPECT_EQ(errnoOf([&] { ops.move(from, to); }), EEXIST) << c.name;
            EXPECT_EQ(fs::symlink_status(from).type(),
                      sourceIsFolder ? fs::file_type::directory : fs::file_type::regular)
                << c.name;
            EXPECT_EQ(fs::symlink_status(to).type(), targetType) << c.name;
            // The type check can't tell the old file from the new one, or one link from another,
            // so these two also have their content compared. An empty folder has nothing more to
            // compare.
            if (c.name == "file") {
                EXPECT_EQ(content(to), "old");
            } else if (c.name == "dangling link") {
                EXPECT_EQ(fs::read_symlink(to), "nowhere");
            }
        }
    }
    put(dir / "a", "a");
    ops.move(dir / "a", dir / "b");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"b"});
    EXPECT_EQ(content(dir / "b"), "a");
    // The move above already took "a" away, so a missing source is reported as ENOENT and "c" is
    // not created.
    EXPECT_EQ(errnoOf([&] { ops.move(dir / "a", dir / "c"); }), ENOENT);
}

// A folder tree with links out of it: "tree/file", "tree/sub/deep", and links to the folder and file outside.
struct LinkedTree {
    // Only paths are kept, not the TempDir, so the TempDir has to outlive this object. The
    // "outside" folder stands beside the tree, where only a followed link could lead a removal.
    explicit LinkedTree(const test::TempDir& d) : tree(d / "tree"), outside(d / "outside") {
        fs::create_directories(tree / "sub");
        fs::create_directory(outside);
        put(tree / "file", "f");
        put(tree / "sub/deep", "d");
        put(outside / "kept", "kept");
        fs::create_directory_symlink(outside, tree / "link-to-folder");
        fs::create_symlink(outside / "kept", tree / "sub/link-to-file");
    }
    // Checks the listing as well as the content, so a deleted, added or emptied file would each be
    // noticed.
    void expectOutsideIntact() const {
        EXPECT_EQ(names(outside), std::vector<std::string>{"kept"});
        EXPECT_EQ(content(outside / "kept"), "kept");
    }
    fs::path tree;
    fs::path outside;
};

TEST_F(FileOperationsTest, RemoveTakesTreesAndLinksButNeverWhatALinkPointsTo) {
    const LinkedTree t(dir);
    fs::create_directory_symlink(t.tree, dir / "link-to-tree");
    // With the trailing slash, path lookup would resolve to the tree itself. The link has to go
    // and the tree has to stay.
    ops.remove(dir / "link-to-tree/");
    // fs::exists on a bare path follows links. Going through symlink_status asks whether the link
    // entry itself is gone, so a leftover dangling link would not pass as removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link-to-tree")));
    EXPECT_TRUE(fs::exists(t.tree / "sub/deep"));

    ops.remove(t.tree);
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.tree)));
    t.expectOutsideIntact();

    // A second removal is an error, not a silent success, so a caller can tell that nothing was
    // there.
    EXPECT_EQ(errnoOf([&] { ops.remove(t.tree); }), ENOENT);
    EXPECT_EQ(errnoOf([&] { ops.remove(dir / "."); }), EINVAL);
    ops.remove(t.outside / "kept");
    EXPECT_TRUE(names(t.outside).empty());
}

// A folder swapped for a link to another folder after the caller looked at it (the hook runs between the caller's
// check and the removal): the link goes, the folder it points to stays whole.
TEST_F(FileOperationsTest, RemoveDoesNotFollowAFolderSwappedForALink) {
    struct Case {
        std::string name;
        std::string swapped;  // relative to the tree
    };
    const std::vector<Case> cases = {{"the folder removed", ""}, {"a folder inside it", "sub"}};
    for (const auto& c : cases) {
        test::TempDir d;
        const LinkedTree t(d);
        // The wrapper passes the call on to the real operations after the hook has run, so it is
        // the real removal that meets the swapped tree.
        FailingFileOperations twin(std::make_shared<PosixFileOperations>());
        twin.beforeCall(FileCall::remove, [&](const fs::path&) {
            // Joining an empty name would yield "tree/" with a trailing slash, which doesn't name
            // the entry to be swapped. The tree path is used directly instead.
            const fs::path victim = c.swapped.empty() ? t.tree : t.tree / c.swapped;
            // The real folder is moved away rather than deleted, which frees its name for the
            // link.
            fs::rename(victim, d / "moved-away");
            fs::create_directory_symlink(t.outside, victim);
        });
        ASSERT_TRUE(twin.info(t.tree)->isFolder());
        twin.remove(t.tree);
        EXPECT_FALSE(fs::exists(fs::symlink_status(t.tree))) << c.name;
        t.expectOutsideIntact();
    }
}

TEST_F(FileOperationsTest, ClearFolderEmptiesARealFolderOnlyAndKeepsIt) {
    const LinkedTree t(dir);
    put(t.tree / ".hidden", "h");
    fs::create_directory_symlink(t.tree, dir / "link-to-tree");
    EXPECT_EQ(errnoOf([&] { ops.clearFolder(dir / "link-to-tree"); }), ENOTDIR) << "a link is never followed";
    EXPECT_EQ(errnoOf([&] { ops.clearFolder(dir / "link-to-tree/"); }), ENOTDIR);
    // The refused calls must not have removed anything: ".hidden", "file", "link-to-folder" and
    // "sub" are still there.
    EXPECT_EQ(names(t.tree).size(), 4u);
    EXPECT_EQ(errnoOf([&] { ops.clearFolder(t.tree / "file"); }), ENOTDIR);
    EXPECT_EQ(errnoOf([&] { ops.clearFolder(dir / "missing"); }), ENOENT);

    ops.clearFolder(t.tree);
    // Checked without following links, so the folder must still be a real one and not something
    // put in its place.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(t.tree)));
    EXPECT_TRUE(names(t.tree).empty());
    t.expectOutsideIntact();
}

TEST_F(FileOperationsTest, RemoveEmptyFolderTakesEmptyRealFoldersOnly) {
    fs::create_directories(dir / "full/sub");
    fs::create_directory(dir / "empty");
    fs::create_directory_symlink(dir / "empty", dir / "link");
    // A folder that still has entries is an ordinary "no" and returns false. A link or a missing
    // path is an error and throws.
    EXPECT_FALSE(ops.removeEmptyFolder(dir / "full"));
    EXPECT_EQ(errnoOf([&] { ops.removeEmptyFolder(dir / "link"); }), ENOTDIR);
    EXPECT_EQ(errnoOf([&] { ops.removeEmptyFolder(dir / "missing"); }), ENOENT);
    EXPECT_TRUE(ops.removeEmptyFolder(dir / "full/sub"));
    EXPECT_TRUE(ops.removeEmptyFolder(dir / "empty"));
    // "full" stays because only its child was removed. "link" now dangles, but a listing still
    // names it.
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"full", "link"}));
}

TEST_F(FileOperationsTest, CopyCopiesFilesAndLinksAndSkipsSpecialFiles) {
    fs::create_directory(dir / "from");
    fs::create_directory(dir / "to");
    // A file of this size makes a copy that stops after one short transfer visible in the content
    // check below.
    put(dir / "from/file", std::string(300000, 'q'));
    // The mode is set explicitly because the umask affects the mode a new file gets.
    ASSERT_EQ(::chmod((dir / "from/file").c_str(), 0640), 0);
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "from/file").c_str(), times, 0), 0);
    fs::create_symlink("file", dir / "from/link");
    // The target doesn't exist, so this copy can succeed only by reading the link's text rather
    // than opening what it points to.
    fs::create_symlink("/nowhere", dir / "from/dangling");
    makeFifo(dir / "from/fifo");
    makeSocket(dir / "from/socket");
    fs::create_directory(dir / "from/folder");

    for (const std::string name : {"file", "link", "dangling"}) {
        EXPECT_EQ(ops.copyFile(dir / "from" / name, dir / "to" / name, false), CopyResult::copied) << name;
    }
    // Opening a fifo for its data could block for lack of a writer. Special files are therefore
    // reported as skipped, which is a result and not an error.
    for (const std::string name : {"fifo", "socket"}) {
        EXPECT_EQ(ops.copyFile(dir / "from" / name, dir / "to" / name, false), CopyResult::skipped) << name;
    }
    EXPECT_EQ(errnoOf([&] { ops.copyFile(dir / "from/folder", dir / "to/folder", false); }), EISDIR);
    EXPECT_EQ(errnoOf([&] { ops.copyFile(dir / "from/none", dir / "to/none", false); }), ENOENT);
    // Neither the skipped files nor the failed copies may leave an entry in the target folder.
    EXPECT_EQ(names(dir / "to"), (std::vector<std::string>{"dangling", "file", "link"}));

    EXPECT_EQ(content(dir / "to/file"), std::string(300000, 'q'));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "to/file").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_TRUE(fs::is_symlink(dir / "to/link"));
    EXPECT_EQ(fs::read_symlink(dir / "to/link"), "file");
    EXPECT_EQ(fs::read_symlink(dir / "to/dangling"), "/nowhere");
}

TEST_F(FileOperationsTest, CopyReplacesOnlyWhenAsked) {
    put(dir / "new", "new");
    fs::create_symlink("new", dir / "new-link");
    // A regular file and a link are both tried as the source, because replacing by a link must
    // swap the target entry and not write through it.
    for (const std::string source : {"new", "new-link"}) {
        put(dir / "target", "old");
        EXPECT_EQ(errnoOf([&] { ops.copyFile(dir / source, dir / "target", false); }), EEXIST) << source;
        EXPECT_EQ(content(dir / "target"), "old");
        EXPECT_FALSE(fs::is_symlink(dir / "target"));
        // A full listing also catches a temporary file left beside the target after the refused
        // copy.
        EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"new", "new-link", "target"}));
        ops.copyFile(dir / source, dir / "target", true);
        // This read follows links: after the second round the target is a link to "new" in the
        // same folder, so both rounds give the same text. The next check tells the two apart.
        EXPECT_EQ(content(dir / "target"), "new");
        EXPECT_EQ(fs::is_symlink(dir / "target"), source == "new-link");
        fs::remove(dir / "target");
    }
    fs::create_directory(dir / "folder");
    // Any error will do, as the errno is not fixed here. What counts is that a folder is never
    // replaced, even when replacing is asked for.
    EXPECT_NE(errnoOf([&] { ops.copyFile(dir / "new", dir / "folder", true); }), 0);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"folder", "new", "new-link"}));
}

// A write that fails part-way (the file size limit stands in for a full disk) leaves neither the target nor the
// temporary behind.
TEST_F(FileOperationsTest, CopyLeavesNoPartialFileWhenAWriteFails) {
    fs::create_directory(dir / "to");
    // The source is written before the limit is lowered, since 1048576 bytes would not fit under
    // it.
    put(dir / "big", std::string(1 << 20, 'b'));
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process. When it is ignored, the write fails with EFBIG and
    // the copy's own cleanup gets to run.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit drops, to 65536 bytes, so the process may raise it again afterwards
    // without special rights.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so the result is only stored here. The checks wait
    // until the limit and the signal handler are restored.
    const int err = errnoOf([&] { ops.copyFile(dir / "big", dir / "to/big", false); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(err, EFBIG);
    EXPECT_TRUE(names(dir / "to").empty());
}

TEST_F(FileOperationsTest, TwinFailsExactlyTheNthCallOfAKind) {
    for (const std::string name : {"1", "2", "3"}) put(dir / name, name);
    fs::create_directory(dir / "to");
    auto twin = std::make_shared<FailingFileOperations>(std::make_shared<PosixFileOperations>());
    // Calls are counted from 1 for each kind separately, so the info calls in the loop don't move
    // the copy count forward.
    twin->failCall(FileCall::copyFile, 2, EIO);
    twin->failCall(FileCall::remove, 1, ENOSPC);
    std::vector<int> errors;
    for (const std::string name : {"1", "2", "3"}) {
        EXPECT_TRUE(twin->info(dir / name).has_value());
        errors.push_back(errnoOf([&] { twin->copyFile(dir / name, dir / "to" / name, false); }));
    }
    EXPECT_EQ(errors, (std::vector<int>{0, EIO, 0}));
    EXPECT_EQ(names(dir / "to"), (std::vector<std::string>{"1", "3"}));
    // The failed call is counted too: three copies were asked for, though only two files arrived.
    EXPECT_EQ(twin->calls(FileCall::copyFile), 3);
    EXPECT_EQ(twin->calls(FileCall::info), 3);
    EXPECT_EQ(twin->calls(FileCall::move), 0);

    // The planned failure happens before anything is removed, and it is used up by this one call.
    // The repeated removal below goes through.
    EXPECT_EQ(errnoOf([&] { twin->remove(dir / "to"); }), ENOSPC);
    EXPECT_TRUE(fs::exists(dir / "to/1"));
    twin->remove(dir / "to");
    EXPECT_FALSE(fs::exists(dir / "to"));
}

TEST_F(FileOperationsTest, SameContentComparesBytesAndLinkTargets) {
    put(dir / "a", "same bytes");
    put(dir / "b", "same bytes");
    put(dir / "c", "same bytez");
    put(dir / "d", "same bytes and more");
    put(dir / "empty1", "");
    put(dir / "empty2", "");
    put(dir / "big1", std::string(200000, 'x'));
    // Both files hold 200000 bytes and differ only in the last one, so neither the size nor the
    // first part is enough to tell them apart.
    put(dir / "big2", std::string(199999, 'x') + "y");
    fs::create_symlink("a", dir / "link1");
    fs::create_symlink("a", dir / "link2");
    fs::create_symlink("b", dir / "link3");
    fs::create_directory(dir / "folder1");
    fs::create_directory(dir / "folder2");
    struct Case {
        std::string a, b;
        bool same;
    };
    // "a" is a prefix of "d", so that pair is tried both ways round. "link1" and "link3" lead to
    // equal bytes but have different target texts, and a link never equals the file it points to.
    // Missing files and folders give false rather than an error.
    const std::vector<Case> cases = {
        {"a", "b", true},
        {"a", "c", false},
        {"a", "d", false},
        {"d", "a", false},
        {"empty1", "empty2", true},
        {"big1", "big2", false},
        {"big1", "big1", true},
        {"link1", "link2", true},
        {"link1", "link3", false},
        {"link1", "a", false},
        {"a", "missing", false},
        {"missing", "a", false},
        {"folder1", "folder2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ops.sameContent(dir / c.a, dir / c.b), c.same) << c.a << " " << c.b;
}

TEST_F(FileOperationsTest, WriteAtomicallyAndSync) {
    put(dir / "file", "old");
    ops.writeAtomically(dir / "file", "new");
    EXPECT_EQ(content(dir / "file"), "new");
    // Only the finished file may remain, with no temporary beside it.
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"file"});
    ops.syncFileSystem(dir.path());
    EXPECT_EQ(errnoOf([&] { ops.syncFileSystem(dir / "missing"); }), ENOENT);
}

}  // namespace
}  // namespace qiro
