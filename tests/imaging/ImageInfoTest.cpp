/*
 * Writes small files into a temporary folder, reads them with readImageInfo and checks both the
 * JSON that comes back and the errors passed to the optional hook. The fixture gathers hook calls
 * in reports_, which lets a test tell a file that is simply no image from one that could not be
 * read. The last test leaves the fixture's hook aside and uses the one from
 * dataDirReadFailureHook, with its own shared path service and reporter installed for the
 * duration.
 */
#include "support/ImageLayerFixtures.h"

#include "core/FileIO.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/PathService.h"
#include "imaging/ImageInfo.h"
#include "support/RecordingReporter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qiro {
namespace {

using test::TempDir;

struct Reported {
    std::filesystem::path file;
    Error error;
};

class ImageInfoTest : public ::testing::Test {
protected:
    // Reports add up over several calls within one test. Google Test builds a new fixture for each
    // test, so the list starts empty again.
    std::optional<Json> info(const std::filesystem::path& file) {
        return readImageInfo(file.string(), codec_, [this](const std::filesystem::path& f, const Error& e) {
            reports_.push_back({f, e});
        });
    }

    TempDir dir_;
    LinuxImageCodec codec_;
    std::vector<Reported> reports_;
};

TEST_F(ImageInfoTest, PngWithResolutionGivesEveryKnownKey) {
    const auto file = dir_ / "shot.png";
    // The pHYs chunk stores pixels per metre: 5669 * 0.0254 is 143.99, so the exact 144.0 expected
    // below needs a rounded value.
    const std::string png = test::pngWithChunks(*codec_.encodePng(test::solidImage(800, 600, 1, 2, 3)),
                                                test::physChunk(5669, 5669));
    writeWholeFile(file, png);
    const auto result = info(file);
    ASSERT_TRUE(result);
    const Json expected = {{"width", 800},           {"height", 600},    {"dpi", 144.0},
                           {"dpi_height", 144.0},    {"format", "public.png"}, {"mime", "image/png"},
                           {"size", static_cast<int64_t>(png.size())}};
    EXPECT_EQ(*result, expected);
    // JSON equality treats 800 and 800.0 as the same number, so the number types need checks of
    // their own.
    EXPECT_TRUE((*result)["width"].is_number_integer());
    EXPECT_TRUE((*result)["dpi"].is_number_float());
    EXPECT_TRUE((*result)["size"].is_number_integer());
    EXPECT_TRUE(reports_.empty());
}

TEST_F(ImageInfoTest, JpegOrientationAndDefaultResolution) {
    const auto plain = dir_ / "plain.jpg";
    writeWholeFile(plain, codec_.encodeJpeg(test::patternImage(30, 20), 0.8));
    const auto file = dir_ / "photo.jpg";
    writeWholeFile(file, test::jpegWithExif(*readWholeFile(plain), test::exifBlock(6)));
    const auto result = info(file);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["orientation"], 6);
    // Orientation 6 asks for a quarter turn on display, yet width and height stay as stored, 30 by
    // 20, and are not swapped.
    EXPECT_EQ((*result)["width"], 30);
    EXPECT_EQ((*result)["height"], 20);
    EXPECT_EQ((*result)["dpi"], 72.0);
    EXPECT_EQ((*result)["format"], "public.jpeg");
    EXPECT_EQ((*result)["mime"], "image/jpeg");
    EXPECT_EQ((*result)["size"], static_cast<int64_t>(std::filesystem::file_size(file)));
}

TEST_F(ImageInfoTest, ReadableFilesThatAreNoImagesGiveNothingAndReportNothing) {
    writeWholeFile(dir_ / "notes.txt", "just some text\n");
    writeWholeFile(dir_ / "empty.png", "");
    // A pipe without a writer blocks a plain open for reading. The reader must return without
    // waiting, or this test hangs.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
    for (const char* name : {"notes.txt", "empty.png", "pipe.png"}) EXPECT_FALSE(info(dir_ / name)) << name;
    EXPECT_FALSE(info(dir_.path()));
    EXPECT_FALSE(readImageInfo("", codec_, [this](const auto& f, const auto& e) { reports_.push_back({f, e}); }));
    EXPECT_TRUE(reports_.empty());
}

TEST_F(ImageInfoTest, MissingFileIsReportedAsNoSuchFile) {
    const auto file = dir_ / "captures" / "gone.png";
    EXPECT_FALSE(info(file));
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].file, file);
    EXPECT_EQ(reports_[0].error.domain, "NSCocoaErrorDomain");
    EXPECT_EQ(reports_[0].error.code, 260);
    // Stops the test here if there is no underlying error, because the next lines dereference it.
    ASSERT_TRUE(reports_[0].error.underlying);
    EXPECT_EQ(reports_[0].error.underlying->domain, "POSIX");
    EXPECT_EQ(reports_[0].error.underlying->code, ENOENT);
    // Without a hook nothing is reported and nothing fails.
    EXPECT_FALSE(readImageInfo(file.string(), codec_));
}

TEST_F(ImageInfoTest, UnreadableFileIsReportedAsNoPermission) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const auto file = dir_ / "locked.png";
    writeWholeFile(file, *codec_.encodePng(test::patternImage(2, 2)));
    // The content is a valid PNG, so the missing permission is the only reason for the read to
    // fail.
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    EXPECT_FALSE(info(file));
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].error.code, 257);
    EXPECT_EQ(reports_[0].error.underlying->code, EACCES);
}

// The host's hook over a data folder in a temporary base folder: only failures the user should hear of arrive.
TEST_F(ImageInfoTest, HostHookReportsOnlyWhatTheDataFolderRuleAsks) {
    auto paths = std::make_shared<PathService>(dir_.path(), nullptr);
    auto reporter = std::make_shared<test::RecordingReporter>();
    // Holds the previous shared objects, which setShared returns, and puts them back on every way
    // out, including an early return from a failed ASSERT.
    struct Restore {
        std::shared_ptr<PathService> paths;
        std::shared_ptr<DataDirAccessReporter> reporter;
        ~Restore() {
            PathService::setShared(paths);
            DataDirAccessReporter::setShared(reporter);
        }
    } restore{PathService::setShared(paths), DataDirAccessReporter::setShared(reporter)};
    const auto data = paths->defaultDataDir();
    // Creates captures but not presets; that difference separates the first read below from the
    // last one.
    std::filesystem::create_directories(data / "captures" / "task");
    const auto hook = dataDirReadFailureHook();

    // Deleted file in an existing captures folder: no alert.
    EXPECT_FALSE(readImageInfo((data / "captures" / "task" / "capture.png").string(), codec_, hook));
    // Outside the data folder: nothing reported.
    EXPECT_FALSE(readImageInfo((dir_ / "elsewhere.png").string(), codec_, hook));
    // Checked before the last read, so the single report counted afterwards must come from that
    // read.
    EXPECT_TRUE(reporter->reports().empty());
    // The managed folder itself is gone: the missing file is reported as a failed read.
    EXPECT_FALSE(readImageInfo((data / "presets" / "p" / "thumb.png").string(), codec_, hook));
    ASSERT_EQ(reporter->reports().size(), 1u);
    EXPECT_EQ(reporter->reports()[0].operation, DataDirAccessOperation::read);
    EXPECT_EQ(reporter->reports()[0].error.code, 260);
    EXPECT_EQ(reporter->reports()[0].file, data / "presets" / "p" / "thumb.png");
}

}  // namespace
}  // namespace qiro
