/*
 * Uses real pipes and files to check who closes a descriptor and how a read to the end finishes or
 * fails. Ownership passes by move or release, and fcntl asks the kernel whether the number is
 * still open. The read tests cover content, a size limit and the errno values reported on failure.
 */
#include "core/FileDescriptor.h"
#include "core/FileIO.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qiro {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, ClosesOnceAndMovesOwnership) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const int readEnd = ends[0];
    {
        FileDescriptor a(readEnd);
        FileDescriptor writeEnd(ends[1]);
        FileDescriptor b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), readEnd);
        FileDescriptor c;
        c = std::move(b);
        EXPECT_EQ(c.get(), readEnd);
        EXPECT_TRUE(isOpen(readEnd));
        EXPECT_EQ(writeEnd.close(), 0);
        EXPECT_FALSE(isOpen(ends[1]));
        EXPECT_EQ(writeEnd.close(), 0);  // nothing held any more
    }
    EXPECT_FALSE(isOpen(readEnd));

    ASSERT_EQ(::pipe(ends), 0);
    FileDescriptor kept(ends[0]);
    // Without release the temporary would close the descriptor at the end of this statement.
    const int released = FileDescriptor(ends[1]).release();
    EXPECT_TRUE(isOpen(released));
    ::close(released);
}

TEST(FileDescriptor, ReadsToTheEndOfFilesAndPipes) {
    test::TempDir dir;
    std::string big(300000, '\0');
    // Stepping by 7 runs through the 256 byte values, NUL included, so a read that stopped at a
    // zero byte would come back short.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    writeWholeFile(dir / "big", big);
    writeWholeFile(dir / "empty", "");
    for (const char* name : {"big", "empty"}) {
        const FileDescriptor fd(::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        EXPECT_EQ(readToEnd(fd.get()), std::string(name) == "big" ? big : "") << name;
    }

    // A pipe has no size to start from: the buffer grows as the data comes.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
    const std::string chunk(40000, 'p');
    // Nothing reads yet, so the chunk has to fit in the pipe; 40000 bytes do within Linux's usual
    // 64 KiB.
    ASSERT_TRUE(writeAll(writeEnd.get(), chunk));
    // The reader sees the end once no write end is open; left open, the read below would block.
    ASSERT_EQ(writeEnd.close(), 0);
    EXPECT_EQ(readToEnd(readEnd.get()), chunk);
}

TEST(FileDescriptor, ReadToEndReportsErrorsAndTheLimit) {
    test::TempDir dir;
    writeWholeFile(dir / "eight", "12345678");
    const auto readWithLimit = [&](size_t limit, int* err) {
        const FileDescriptor fd(::open((dir / "eight").c_str(), O_RDONLY | O_CLOEXEC));
        return readToEnd(fd.get(), err, limit);
    };
    int err = 0;
    EXPECT_EQ(readWithLimit(8, &err), "12345678");
    // The limit is inclusive: 8 bytes pass with 8 and fail with 7, and 0 means no bytes rather
    // than no limit.
    EXPECT_FALSE(readWithLimit(7, &err));
    EXPECT_EQ(err, EFBIG);
    EXPECT_FALSE(readWithLimit(0, &err));
    EXPECT_EQ(err, EFBIG);

    const FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(readToEnd(folder.get(), &err));
    EXPECT_EQ(err, EISDIR);
    EXPECT_FALSE(readToEnd(-1, &err));
    EXPECT_EQ(err, EBADF);
}

}  // namespace
}  // namespace qiro
