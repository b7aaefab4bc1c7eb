#include "CaptureFixture.h"

#include "capture/CaptureDisplays.h"
#include "capture/CaptureSound.h"
#include "capture/ScreenCapturePermission.h"
#include "support/ForwardingCodec.h"
#include "support/ImageLayerFixtures.h"
#include "platform/headless/HeadlessScreenCaptureAccess.h"

#include <regex>
#include <sys/stat.h>

namespace qiro {
namespace {

using test::CaptureHarness;
using test::runUntil;

// Uses one rectangle for both of the screen's frames, as these tests need no difference between
// them.
ScreenInfo screen(uint32_t id, Rect frame, double scale = 1) { return {id, frame, frame, scale}; }

TEST(CaptureDisplays, DuplicatesAndOverlapsAreSkipped) {
    CaptureHarness h;
    test::LogCapture logs;
    CaptureDisplays displays(h.headlessScreens, h.settings, h.tool);
    // The second entry repeats id 1 and is dropped, and its frame must not block id 2, which has
    // the very same frame. Display 3 lies within display 2, which spans x from 800 to 1600.
    h.headlessScreens->setScreens({screen(1, Rect(0, 0, 800, 600)), screen(1, Rect(800, 0, 800, 600)),
                                   screen(2, Rect(800, 0, 800, 600)), screen(3, Rect(1200, 100, 100, 100)),
                                   screen(4, Rect(0, 600, 800, 600))});
    const auto frames = displays.enumerateDisplayFrames();
    std::vector<uint32_t> ids;
    for (const auto& f : frames) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 4}));  // 4 only shares an edge with 1
    EXPECT_TRUE(logs.contains("[WARN][CaptureCoord] skip duplicated display id=1 frame=(800.0, 0.0, 800.0, 600.0)"));
    EXPECT_TRUE(logs.contains("[WARN][CaptureCoord] skip overlapped display id=3 frame=(1200.0, 100.0, 100.0, 100.0) "
                              "intersects existing=(800.0, 0.0, 800.0, 600.0)"));
    // The frame text shows a decimal even for whole numbers and no exponent: 1e3 becomes 1000.0.
    EXPECT_EQ(frameText(Rect(0.5, -1, 1e3, 0.1)), "(0.5, -1.0, 1000.0, 0.1)");
    EXPECT_EQ(displays.screenForDisplayId(4)->frame, Rect(0, 600, 800, 600));
    EXPECT_FALSE(displays.screenForDisplayId(9));
}

TEST(CaptureDisplays, FreezeArgumentsFileAndFailures) {
    CaptureHarness h;
    CaptureDisplays displays(h.headlessScreens, h.settings, h.tool);
    // The ids 3, 4 and 5 differ from the positions 1, 2 and 3 on purpose, so that a mix-up of the
    // two shows in the arguments.
    h.headlessScreens->setScreens({screen(3, Rect(0, 0, 10, 10)), screen(4, Rect(10, 0, 10, 10)),
                                   screen(5, Rect(20, 0, 10, 10))});
    const auto frames = displays.enumerateDisplayFrames();
    const auto folder = h.dir / "session";
    std::filesystem::create_directories(folder);
    ScriptedProcessLauncher::Script writes;
    // Does the tool's work: writes a file at the path given as the last argument.
    writes.effect = [](const ProcessSpec& spec) { writeWholeFile(spec.arguments.back(), "png"); };

    struct Case {
        Json keepCursor;
        ScriptedProcessLauncher::Script script;
        std::vector<std::string> args;
        std::optional<std::string> error;
    };
    // Copied from the writing script, so the tool leaves a file and still exits with 1. That file
    // must be gone afterwards.
    ScriptedProcessLauncher::Script fails = writes;
    fails.exit = ProcessExit{ProcessExit::Reason::exited, 1};
    // Exits with 0 but writes nothing; success needs the file as well as the status.
    ScriptedProcessLauncher::Script noFile;
    const std::string file = (folder / "5.png").string();
    // The cases use the display with id 5. It is third in the list, so the tool is given -D 3,
    // while the file is named after the id. The cursor flag -C appears for the JSON value true
    // alone; the text "yes" and null leave it out.
    const Case cases[] = {
        {true, writes, {"-x", "-D", "3", "-C", file}, std::nullopt},
        {false, writes, {"-x", "-D", "3", file}, std::nullopt},
        {"yes", writes, {"-x", "-D", "3", file}, std::nullopt},
        {nullptr, fails, {"-x", "-D", "3", file}, "freeze capture failed status=1"},
        {nullptr, noFile, {"-x", "-D", "3", file}, "freeze capture failed status=0"},
    };
    for (const auto& c : cases) {
        h.settings->set("keep_cursor_in_screenshots", c.keepCursor);
        h.scripted->push(c.script);
        std::optional<CaptureDisplays::FreezeOutcome> outcome;
        int calls = 0;
        // Counts the calls as well as keeping the outcome, since a second call would otherwise
        // just overwrite the first.
        displays.captureFreezeViaScreencapture(frames[2], folder, [&](auto o) {
            ++calls;
            outcome = o;
        });
        ASSERT_TRUE(runUntil(h.loop, [&] { return outcome.has_value(); }));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(h.scripted->launches().back().arguments, c.args) << c.keepCursor;
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<Error>(*outcome));
            EXPECT_EQ(std::get<Error>(*outcome).code, -42);
            EXPECT_EQ(std::get<Error>(*outcome).description, *c.error);
            // A failed freeze must not leave a partial image at the path.
            EXPECT_FALSE(std::filesystem::exists(file));
        } else {
            EXPECT_EQ(std::get<std::filesystem::path>(*outcome), folder / "5.png");
        }
        // Clears the file of a successful round; otherwise the case that writes nothing would find
        // an old one and pass for a success. Removing a missing file is no error.
        std::filesystem::remove(file);
    }

    // A display whose screen has left the list fails; the tool never runs for another display in its place.
    const size_t launches = h.scripted->launches().size();
    // The frames were listed before this change, so frames[2] now describes a display that is
    // gone, and position 3 no longer exists.
    h.headlessScreens->setScreens({screen(3, Rect(0, 0, 10, 10)), screen(4, Rect(10, 0, 10, 10))});
    std::optional<CaptureDisplays::FreezeOutcome> gone;
    displays.captureFreezeViaScreencapture(frames[2], folder, [&](auto o) { gone = o; });
    // Not preceded by runUntil: with no process to wait for, the failure is delivered before the
    // call returns.
    ASSERT_TRUE(gone);
    EXPECT_EQ(std::get<Error>(*gone).code, -42);
    EXPECT_EQ(h.scripted->launches().size(), launches);

    // A freeze that hangs fails at its limit of 10 s.
    ScriptedProcessLauncher::Script hang;
    // Without an exit the scripted process does not end by itself.
    hang.exit.reset();
    h.scripted->push(hang);
    std::optional<CaptureDisplays::FreezeOutcome> hung;
    displays.captureFreezeViaScreencapture(frames[0], folder, [&](auto o) { hung = o; });
    // 9.9 s is still within the limit; the further 100 ms bring the total to 10 s.
    h.loop.advance(seconds(9.9));
    EXPECT_FALSE(hung);
    h.loop.advance(millis(100));
    ASSERT_TRUE(runUntil(h.loop, [&] { return hung.has_value(); }));
    // 15 is SIGTERM, so the status shows that the process was ended by a signal and did not exit
    // by itself.
    EXPECT_EQ(std::get<Error>(*hung).description, "freeze capture failed status=15");
}

TEST(CaptureSound, RegionArgument) {
    HeadlessScreens screens;
    HeadlessInputState input;
    // Each case gives the screens, the index of the main one, the pointer and the expected
    // argument, which is a region of one by one point.
    struct Case {
        std::vector<ScreenInfo> screens;
        size_t main;
        Point pointer;
        std::string want;
    };
    // The region sits at the centre of the chosen screen: the one under the pointer, else the main
    // one, else the first, and 0,0 without screens. For the second screen that is 1440 + 1920 / 2
    // = 2400 and 1080 / 2 = 540. With a negative origin, -1441 + 720 = -721 and 0.5 + 450.5 = 451.
    // A pointer at x = 1440 is already outside a screen 1440 wide.
    const Case cases[] = {
        {{}, 0, {0, 0}, "-R0,0,1,1"},
        {{screen(1, Rect(0, 0, 1440, 900)), screen(2, Rect(1440, 0, 1920, 1080))}, 0, {1500, 10}, "-R2400,540,1,1"},
        {{screen(1, Rect(0, 0, 1440, 900)), screen(2, Rect(1440, 0, 1920, 1080))}, 1, {-5, -5}, "-R2400,540,1,1"},
        {{screen(1, Rect(0, 0, 1440, 900)), screen(2, Rect(1440, 0, 1920, 1080))}, 9, {-5, -5}, "-R720,450,1,1"},
        {{screen(1, Rect(-1441, 0.5, 1440, 901))}, 0, {-100, 10}, "-R-721,451,1,1"},
        {{screen(1, Rect(0, 0, 1440, 900))}, 0, {1440, 10}, "-R720,450,1,1"},
    };
    for (const auto& c : cases) {
        screens.setScreens(c.screens, c.main);
        input.setMouseLocation(c.pointer);
        EXPECT_EQ(captureSoundRegionArgument(screens, input), c.want);
    }
}

TEST(CaptureSound, EveryRunCleansUpAfterItself) {
    CaptureHarness h;
    test::LogCapture logs;
    auto sound = std::make_shared<CaptureSound>(h.tool, h.temp);
    ScriptedProcessLauncher::Script writes;
    writes.effect = [](const ProcessSpec& spec) { writeWholeFile(spec.arguments.back(), "png"); };
    // Writes its file and then exits with 1, so clean-up is tested after a failure that left
    // something behind.
    ScriptedProcessLauncher::Script fails = writes;
    fails.exit = ProcessExit{ProcessExit::Reason::exited, 1};
    // Here the process cannot be started at all, which is a different path from one that starts
    // and fails. 2 is ENOENT.
    ScriptedProcessLauncher::Script refused;
    refused.launchError = Error("POSIX", 2, "No such file or directory");
    for (auto& s : {writes, fails, refused}) h.scripted->push(s);
    for (int i = 0; i < 3; ++i) sound->play("-R5,5,1,1");
    // Waits for both conditions: three recorded launches alone would not show that the runs have
    // finished and tidied up. The refused launch is recorded too.
    ASSERT_TRUE(runUntil(h.loop, [&] { return h.scripted->launches().size() == 3 && sound->runningCount() == 0; }));
    for (const auto& l : h.scripted->launches()) {
        ASSERT_EQ(l.arguments.size(), 2u);
        EXPECT_EQ(l.arguments[0], "-R5,5,1,1");
        EXPECT_EQ(std::filesystem::path(l.arguments[1]).filename().string().rfind("capture_sound_", 0), 0u);
    }
    // The paths were in the capture temp folder, so a count of 0 covers the success, the failed
    // exit and the refused launch together.
    EXPECT_EQ(h.tempFileCount(), 0u);
    // A bad exit status is logged at debug level, while a helper that cannot start is a warning.
    EXPECT_TRUE(logs.contains("[DEBUG][CaptureSound] screencapture sound helper exited status=1"));
    EXPECT_TRUE(logs.contains("[WARN][CaptureSound] screencapture sound helper failed: No such file or directory"));
}

TEST(CaptureTempFolder, PrivateAndUnderTheRuntimeFolder) {
    CaptureHarness h;
    const auto folder = h.temp->folder();
    EXPECT_EQ(folder.parent_path(), h.dir / "run");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits that stat puts into the same field. 0700 leaves access to
    // the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Both names carry the same clock value, so the part after the time has to keep them apart.
    EXPECT_NE(h.temp->pngPath("qiro_screen"), h.temp->pngPath("qiro_screen"));  // same millisecond
    EXPECT_EQ(h.temp->pngPath("qiro_screen").filename().string().rfind("qiro_screen_1714545000123_", 0), 0u);

    // This environment has a home and a temporary folder but no runtime folder, so the capture
    // folder must move below the temporary one.
    HeadlessEnvironment noRuntime("/nonexistent-home", (h.dir / "tmp").string());
    std::filesystem::create_directories(h.dir / "tmp");
    CaptureTempFolder fallback(noRuntime, h.clock);
    EXPECT_EQ(fallback.folder().parent_path(), h.dir / "tmp");
}

TEST(CaptureClipboard, Table) {
    CaptureHarness h;
    const auto png = h.dir / "shot.png";
    writeWholeFile(png, *h.codec->encodePng(test::solidImage(3, 2, 1, 2, 3)));
    writeWholeFile(h.dir / "notes.txt", "text");
    const Image image = test::solidImage(5, 4, 9, 9, 9);

    // The two answers are checked separately because they can differ: a copied text file is no
    // image, yet its path is still returned.
    struct Case {
        const char* name;
        std::optional<Image> image;
        std::vector<std::string> paths;
        bool hasImage;
        std::optional<std::string> saved;  // "" : a new clipboard_ file
    };
    // Paths win over image data, so a file copied together with its icon gives its own path and no
    // new file. The paths below /x do not exist, so the image answer for them rests on the
    // extension, in either letter case. It looks through the whole list, while the saved path is
    // the first one.
    const Case cases[] = {
        {"empty", std::nullopt, {}, false, std::nullopt},
        {"image data only", image, {}, true, ""},
        {"a file and its icon", image, {png.string()}, true, png.string()},
        {"a text file", std::nullopt, {(h.dir / "notes.txt").string()}, false, (h.dir / "notes.txt").string()},
        {"WEBP in capitals", std::nullopt, {"/x/PHOTO.WEBP"}, true, "/x/PHOTO.WEBP"},
        {"jpeg", std::nullopt, {"/x/a.txt", "/x/b.jpeg"}, true, "/x/a.txt"},
    };
    for (const auto& c : cases) {
        h.clipboard->set(c.image, c.paths);
        // The events are counted per case below, so those of earlier cases must go.
        h.events->clear();
        EXPECT_EQ(h.captureClipboard->clipboardHasImage(), c.hasImage) << c.name;
        const auto saved = h.captureClipboard->saveClipboardImageToTempFile();
        if (!c.saved) {
            EXPECT_FALSE(saved) << c.name;
            // An empty clipboard gives no path and exactly one event; the other kinds of content
            // returning a path must raise none.
            ASSERT_EQ(h.events->events().size(), 1u);
            EXPECT_EQ(h.events->events()[0].event, "no_image_in_clipboard");
            EXPECT_EQ(h.events->events()[0].args, Json::array());
        } else if (c.saved->empty()) {
            ASSERT_TRUE(saved) << c.name;
            const auto file = std::filesystem::path(*saved);
            // Image data without a path goes to a new file in the application's temporary folder,
            // named after the clock in milliseconds.
            EXPECT_EQ(file.parent_path(), h.paths->tmpDir());
            EXPECT_EQ(file.filename(), "clipboard_1714545000123.png");
            EXPECT_EQ(h.codec->decodeFile(file)->width, 5);
            // The same millisecond: a new file, with a random suffix after the time.
            const auto again = std::filesystem::path(h.captureClipboard->saveClipboardImageToTempFile().value_or(""));
            EXPECT_TRUE(
                std::regex_match(again.filename().string(), std::regex("clipboard_1714545000123_[0-9a-f]{8}\\.png")))
                << again;
            EXPECT_EQ(h.codec->decodeFile(again)->width, 5);
        } else {
            EXPECT_EQ(saved, c.saved) << c.name;
            EXPECT_TRUE(h.events->events().empty()) << c.name;
        }
    }
}

TEST(CaptureClipboard, CopyingAFile) {
    CaptureHarness h;
    const auto captures = h.dataDir() / "captures";
    std::filesystem::create_directories(captures / "t");
    const auto png = captures / "t" / "capture.png";
    writeWholeFile(png, *h.codec->encodePng(test::solidImage(3, 2, 1, 2, 3)));
    writeWholeFile(captures / "t" / "meta.json", "{}");

    EXPECT_TRUE(h.captureClipboard->copyImageFileToClipboard(png.string()));
    EXPECT_EQ(h.clipboard->readImage()->width, 3);
    // A PNG file's own bytes go along, to be served as they are; an image of another type, or a PNG that the decode
    // turns, goes alone (the clipboard encodes it).
    EXPECT_EQ(h.clipboard->pngWritten(), readWholeFile(png));
    const auto jpeg = captures / "t" / "other.jpeg";
    writeWholeFile(jpeg, h.codec->encodeJpeg(test::solidImage(3, 2, 1, 2, 3), 0.9));
    EXPECT_TRUE(h.captureClipboard->copyImageFileToClipboard(jpeg.string()));
    EXPECT_EQ(h.clipboard->readImage()->width, 3);
    // An empty value here means that no PNG bytes went along with the image.
    EXPECT_EQ(h.clipboard->pngWritten(), "");
    // The file exists and can be read but does not decode as an image, so it is refused without a
    // report.
    EXPECT_FALSE(h.captureClipboard->copyImageFileToClipboard((captures / "t" / "meta.json").string()));
    EXPECT_FALSE(h.captureClipboard->copyImageFileToClipboard((captures / "missing.png").string()));
    EXPECT_TRUE(h.reporter->reports().empty());  // missing inside an existing captures folder: no alert
    // Stays on for the rest of the test, so the calls below cannot succeed by way of the clipboard
    // either.
    h.clipboard->setRefuseWrites(true);
    EXPECT_FALSE(h.captureClipboard->copyImageFileToClipboard(png.string()));
    // Missing with its managed folder gone: the data folder itself is in trouble, so it is reported.
    EXPECT_FALSE(h.captureClipboard->copyImageFileToClipboard((h.dataDir() / "presets" / "p" / "x.png").string()));
    // The count of 1 also shows that the refused clipboard write just before was not taken for a
    // fault of the data folder.
    ASSERT_EQ(h.reporter->reports().size(), 1u);
    EXPECT_EQ(h.reporter->reports()[0].operation, DataDirAccessOperation::read);
    // A missing file outside the data folder says nothing about that folder's state, so the count
    // stays at 1.
    EXPECT_FALSE(h.captureClipboard->copyImageFileToClipboard((h.dir / "outside.png").string()));
    EXPECT_EQ(h.reporter->reports().size(), 1u);

    if (::geteuid() != 0) {  // root reads everything
        // The file is still there but cannot be opened. Unlike a missing file in an existing
        // folder, this is reported as a read fault.
        std::filesystem::permissions(png, std::filesystem::perms::none);
        EXPECT_FALSE(h.captureClipboard->copyImageFileToClipboard(png.string()));
        ASSERT_EQ(h.reporter->reports().size(), 2u);
        EXPECT_EQ(h.reporter->reports()[1].operation, DataDirAccessOperation::read);
    }
}

// The codec, counting the files it decodes.
class CountingCodec final : public test::ForwardingCodec {
public:
    using ForwardingCodec::ForwardingCodec;
    std::optional<Image> decodeFile(const std::filesystem::path& file) override {
        ++decodes;
        return inner()->decodeFile(file);
    }
    // Passed on without counting, so that taking the file's bytes unchanged can be told apart from
    // decoding it.
    std::optional<std::string> readPngAsItIs(const std::filesystem::path& file) override {
        return inner()->readPngAsItIs(file);
    }
    int decodes = 0;
};

// A clipboard that serves PNG bytes alone gets a whole PNG file's bytes without a decode; anything else is decoded
// as before, and what does not decode is refused.
TEST(CaptureClipboard, APngFileGoesAsItsOwnBytesWhereTheClipboardServesThemAlone) {
    CaptureHarness h;
    h.clipboard->setServesPngAsItIs(true);
    auto codec = std::make_shared<CountingCodec>(h.codec);
    // Built here and not taken from the harness, because it needs the counting codec; the other
    // collaborators are shared, so the harness's clipboard shows the result.
    CaptureClipboard clipboard(h.clipboard, codec, h.paths, h.reporter, h.events, h.clock);
    const auto folder = h.dataDir() / "captures" / "t";
    std::filesystem::create_directories(folder);
    const std::string bytes = *h.codec->encodePng(test::solidImage(3, 2, 1, 2, 3));

    writeWholeFile(folder / "capture.png", bytes);
    EXPECT_TRUE(clipboard.copyImageFileToClipboard((folder / "capture.png").string()));
    EXPECT_EQ(h.clipboard->pngWritten(), bytes);
    // Zero decodes prove that the bytes went straight through; equal bytes alone would not.
    EXPECT_EQ(codec->decodes, 0);

    writeWholeFile(folder / "other.jpeg", h.codec->encodeJpeg(test::solidImage(3, 2, 1, 2, 3), 0.9));
    EXPECT_TRUE(clipboard.copyImageFileToClipboard((folder / "other.jpeg").string()));
    EXPECT_EQ(h.clipboard->readImage()->width, 3);
    EXPECT_EQ(codec->decodes, 1);

    std::string broken = bytes;
    // A PNG starts with an 8-byte signature, a 4-byte length and a 4-byte type, so the width fills
    // bytes 16 to 19. Byte 19 is its lowest: 3 becomes 2, and the chunk's checksum no longer
    // matches.
    broken[19] = static_cast<char>(broken[19] ^ 1);  // the header's width: its checksum fails
    writeWholeFile(folder / "broken.png", broken);
    EXPECT_FALSE(clipboard.copyImageFileToClipboard((folder / "broken.png").string()));
    // The count rises from 1 to 2: a PNG whose bytes are not accepted as they are gets one attempt
    // at decoding before it is refused.
    EXPECT_EQ(codec->decodes, 2);
    EXPECT_EQ(h.clipboard->readImage()->width, 3);  // the clipboard kept what it held
    h.clipboard->setRefuseWrites(true);
    // The file itself is good, so this false comes from the clipboard's refusal on the path
    // without a decode.
    EXPECT_FALSE(clipboard.copyImageFileToClipboard((folder / "capture.png").string()));
}

TEST(ScreenCapturePermission, EnsureAccessAndSettings) {
    test::LogCapture logs;
    auto access = std::make_shared<HeadlessScreenCaptureAccess>();
    ScreenCapturePermission permission(access);
    EXPECT_TRUE(permission.ensureAccess());
    // Access that is already granted must not lead to a request.
    EXPECT_EQ(access->requests, 0);
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"[INFO][ScreenCapturePermission] screen capture permission already granted"});
    for (bool grant : {true, false}) {
        // Set again in each round, so that the second round also starts without access, whatever
        // the request in the first one changed.
        access->granted = false;
        access->grantOnRequest = grant;
        // The result follows the answer to the request: true when it grants access, false when it
        // is denied.
        EXPECT_EQ(permission.ensureAccess(), grant);
        EXPECT_TRUE(logs.contains(std::string("[INFO][ScreenCapturePermission] screen capture permission request result=") +
                                  (grant ? "granted" : "denied")));
    }
    EXPECT_TRUE(logs.contains("[INFO][ScreenCapturePermission] screen capture permission missing, requesting access"));
    // When the settings pane cannot be opened, the caller must learn of it through the return
    // value.
    access->paneOpens = false;
    EXPECT_FALSE(permission.openSystemSettings());
}

}  // namespace
}  // namespace qiro
