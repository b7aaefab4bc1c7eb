// The clipboard against other X clients: xclip reads what we wrote and writes what we must pick up.
#include "DesktopFixture.h"

#include "imaging/ImagePixels.h"
#include "platform/desktop/DesktopClipboard.h"
#include "platform/linux/LinuxImageCodec.h"

#include <gio/gio.h>

#include <string>
#include <vector>

using namespace qiro;
using qiro::test::DesktopLoop;

namespace {

// Fifteen different pixels, so a swapped channel, row or column shows up in a comparison. v runs
// from 0 to 14 * 17 = 238 and stays within a byte: pixel 1 is (17, 238, 40, 255). Pixel 0 is (0,
// 255, 40, 128), the only one that is partly transparent, so alpha handling is tested too.
Image sampleImage() {
    Image image;
    image.width = 5;
    image.height = 3;
    for (int i = 0; i < image.width * image.height; ++i) {
        const auto v = static_cast<uint8_t>(i * 17);
        image.rgba.insert(image.rgba.end(),
                          {v, static_cast<uint8_t>(255 - v), 40, static_cast<uint8_t>(i ? 255 : 128)});
    }
    return image;
}

// Runs a program with the loop turning (it may need our process to answer it) and answers its standard output.
std::optional<std::string> runAndRead(DesktopLoop& loop, const std::vector<std::string>& argv) {
    // The array borrows the strings of argv, which must outlive the start of the process, and ends
    // with the null that g_subprocess_newv needs to find its end.
    std::vector<const gchar*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!process) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
        g_error_free(error);
        return std::nullopt;
    }
    struct Result {
        bool done = false;
        bool ok = false;
        std::string out;
    } result;
    g_subprocess_communicate_async(
        process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GBytes* out = nullptr;
            // A finished exchange is not yet success: the program must also have exited with
            // status 0. The output is copied with its size because a PNG contains zero bytes.
            if (g_subprocess_communicate_finish(G_SUBPROCESS(source), res, &out, nullptr, nullptr) && out) {
                gsize size = 0;
                const auto* bytes = static_cast<const char*>(g_bytes_get_data(out, &size));
                r->out.assign(bytes, size);
                r->ok = g_subprocess_get_successful(G_SUBPROCESS(source));
            }
            if (out) g_bytes_unref(out);
            r->done = true;
        },
        &result);
    loop.runUntil([&] { return result.done; }, seconds(20), argv[0]);
    g_object_unref(process);
    // A timeout, a failed exchange and a non-zero exit all give nullopt, while a successful
    // program that printed nothing gives an empty string.
    if (!result.ok) return std::nullopt;
    return result.out;
}

// Another client owning the clipboard until it loses it: xclip in the foreground, fed through its input.
class ForeignOwner {
public:
    ForeignOwner(const std::string& target, const std::string& data) {
        // With -quiet xclip does not move to the background, so process_ is the selection's owner
        // itself and ending it ends the ownership.
        const gchar* args[] = {"xclip", "-quiet", "-selection", "clipboard", "-t", target.c_str(), "-i", nullptr};
        GError* error = nullptr;
        process_ = g_subprocess_newv(args, G_SUBPROCESS_FLAGS_STDIN_PIPE, &error);
        if (!process_) {
            ADD_FAILURE() << "cannot start xclip: " << error->message;
            g_error_free(error);
            return;
        }
        GOutputStream* in = g_subprocess_get_stdin_pipe(process_);
        // xclip reads its input to the end before it offers the data, so everything is written and
        // the pipe is then closed; left open, it would keep xclip waiting.
        EXPECT_TRUE(g_output_stream_write_all(in, data.data(), data.size(), nullptr, nullptr, nullptr));
        g_output_stream_close(in, nullptr, nullptr);
    }
    ~ForeignOwner() {
        if (!process_) return;
        // Waiting after the kill reaps the process, so the owner is gone before the next block
        // starts another one.
        g_subprocess_force_exit(process_);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(process_);
    }

private:
    GSubprocess* process_ = nullptr;
};

// The image read is converted to straight alpha before the comparison, so want must hold straight
// alpha already. A missing image ends only this helper, and the calling test goes on.
void expectSamePixels(const std::optional<Image>& got, const Image& want) {
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, want.width);
    EXPECT_EQ(got->height, want.height);
    EXPECT_EQ(toStraightRGBA(*got).rgba, want.rgba);
}

}  // namespace

TEST(DesktopClipboard, ImageAndTextReachAnotherProcess) {
    DesktopLoop loop;
    auto codec = std::make_shared<LinuxImageCodec>();
    DesktopClipboard clipboard(codec);
    const Image image = sampleImage();

    const int64_t before = clipboard.changeCount();
    ASSERT_TRUE(clipboard.writeImage(image));
    EXPECT_NE(clipboard.changeCount(), before);
    expectSamePixels(clipboard.readImage(), image);

    // xclip asks this process for the data, which is why the call goes through the turning loop
    // and not through a blocking read.
    const auto png = runAndRead(loop, {"xclip", "-o", "-selection", "clipboard", "-t", "image/png"});
    ASSERT_TRUE(png);
    expectSamePixels(codec->decodeData(*png), image);
    // Served as it was encoded once at the write.
    EXPECT_EQ(*png, *codec->encodePng(image));

    const std::string text = "Grüße, 世界\nsecond line";
    ASSERT_TRUE(clipboard.writeText(text));
    // Writing text replaces the whole content, so the image written before must no longer be
    // found.
    EXPECT_FALSE(clipboard.readImage());
    EXPECT_EQ(runAndRead(loop, {"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}), text);
    // GTK writes text/plain with the MIME type's CRLF line ends.
    EXPECT_EQ(runAndRead(loop, {"xclip", "-o", "-selection", "clipboard", "-t", "text/plain;charset=utf-8"}),
              "Grüße, 世界\r\nsecond line");
}

TEST(DesktopClipboard, PicksUpWhatAnotherClientPutsThere) {
    DesktopLoop loop;
    auto codec = std::make_shared<LinuxImageCodec>();
    DesktopClipboard clipboard(codec);
    // Starting as the owner makes the other client take the clipboard over, rather than find it
    // empty.
    ASSERT_TRUE(clipboard.writeText("ours"));

    const Image image = sampleImage();
    {
        // Taken before xclip starts, so its takeover must fall between the two counts.
        const int64_t before = clipboard.changeCount();
        ForeignOwner owner("image/png", *codec->encodePng(image));
        // Another client's takeover becomes visible only after events are handled, so the read is
        // repeated while the loop turns.
        ASSERT_TRUE(loop.runUntil([&] { return clipboard.readImage().has_value(); }, seconds(20), "the image"));
        EXPECT_NE(clipboard.changeCount(), before);
        expectSamePixels(clipboard.readImage(), image);
        EXPECT_TRUE(clipboard.readFilePaths().empty());
    }
    {
        // Only local files, percent-escapes decoded, comments and other schemes skipped.
        ForeignOwner owner(
            "text/uri-list",
            "# copied\r\nfile:///tmp/a%20b.png\r\nhttps://example.invalid/c.png\r\nfile:///tmp/d.txt\r\n");
        ASSERT_TRUE(loop.runUntil([&] { return !clipboard.readFilePaths().empty(); }, seconds(20), "the paths"));
        EXPECT_EQ(clipboard.readFilePaths(), (std::vector<std::string>{"/tmp/a b.png", "/tmp/d.txt"}));
        EXPECT_FALSE(clipboard.readImage());

        // Taking it back ends the other client's ownership; what we wrote is what we read again.
        const int64_t before = clipboard.changeCount();
        // The other client is still in scope here, so this write has to win against a living owner
        // and not an abandoned clipboard.
        ASSERT_TRUE(clipboard.writeImage(image));
        EXPECT_NE(clipboard.changeCount(), before);
        EXPECT_TRUE(clipboard.readFilePaths().empty());
        expectSamePixels(clipboard.readImage(), image);
    }
}
