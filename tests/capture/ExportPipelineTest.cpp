/*
 * Checks what a render leaves behind: its single result, the output file and its name,
 * preview.png, meta.json and the torn-down previews. Apart from the canvas table, the tests build
 * an ExportHarness, script it, run a render and compare the disk with exact expectations, which
 * the fixed clock and scripted random numbers make possible. The first render option selects the
 * destination: true writes a save_ file into the temporary folder, false a Qiro_ file into the
 * export folder. The last test holds the export jobs and steps the clock itself, to separate a
 * job's end from the time limit on waiting for it.
 */
#include "capture/ExportFixture.h"
#include "imaging/ImagePixels.h"
#include "support/FileAge.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qiro::test {
namespace {

namespace fs = std::filesystem;

// The file must exist: the optional from readWholeFile is dereferenced without a check.
Json readJson(const fs::path& file) { return Json::parse(*readWholeFile(file)); }

TEST(PreviewCanvas, Table) {
    // Height 0 makes the pair 800 x 0 unusable as a canvas, so the size under
    // base_image.meta_info, 640 x 480, is expected instead.
    const Json withBase = {
        {"width", 800}, {"height", 0}, {"base_image", {{"meta_info", {{"width", 640}, {"height", 480}}}}}};
    struct Row {
        const char* name;
        std::optional<Json> data;
        Size want;
    };
    // Width and height stand or fall together: a null width beside a height of 600 gives the full
    // 1600 x 1200 default, not 1600 x 600. Numeric strings do not count as numbers, and usable
    // numbers come back neither rounded nor capped.
    const Row rows[] = {
        {"no data.json", std::nullopt, {1600, 1200}},
        {"height 0: the output-size rule", withBase, {640, 480}},
        {"height 0 and no output size", Json{{"width", 800}, {"height", 0}}, {1600, 1200}},
        {"fractions kept", Json{{"width", 1000.5}, {"height", 700.25}}, {1000.5, 700.25}},
        {"huge sizes pass (the preview clamps)", Json{{"width", 1e9}, {"height", 1e9}}, {1e9, 1e9}},
        {"strings", Json{{"width", "800"}, {"height", "600"}}, {1600, 1200}},
        {"NaN-like null", Json{{"width", nullptr}, {"height", 600}}, {1600, 1200}},
        {"not an object", Json::array({1, 2}), {1600, 1200}},
    };
    for (const auto& row : rows) {
        const Size got = previewCanvasSize(row.data);
        EXPECT_EQ(got.width, row.want.width) << row.name;
        EXPECT_EQ(got.height, row.want.height) << row.name;
    }
}

// Follows one fractional width through three places: data.json's 320.9 reaches the preview's
// canvas unchanged, gives a preview.png 321 pixels wide, and is cut to 320 for export_width.
TEST(ExportPipeline, TemporaryRenderWritesPreviewMetaAndAnOutputAndTearsThePreviewDown) {
    ExportHarness h;
    const auto id = h.makeTask("t1", Json{{"preview_image", "old.png"}, {"task_id", "t1"}},
                               Json{{"width", 320.9}, {"height", 200}});
    auto results = h.render(id, {true, EncodeFormat::jpeg, 5});
    ASSERT_EQ(results.size(), 1u);
    const fs::path* out = outputOf(results[0]);
    // The streamed text is evaluated only when the assertion fails, which is when the result holds
    // an Error; on success errorOf would return null.
    ASSERT_TRUE(out) << errorOf(results[0])->description;
    EXPECT_EQ(out->parent_path(), h.paths->tmpDir());
    // The number is the fixed clock's time in milliseconds. Temporary outputs end in .jpeg,
    // whereas the export names tested further down end in .jpg.
    EXPECT_EQ(out->filename().string(), "save_1714545000123.jpeg");
    EXPECT_EQ(h.codec->properties(*out)->mime, "image/jpeg");
    EXPECT_EQ(h.previews.at(0)->canvasSize().width, 320.9);
    EXPECT_EQ(h.codec->properties(h.taskDir(id) / "preview.png")->width, 321);
    // Comparing the whole object also proves that the old preview_image key is gone and that the
    // unrelated task_id survived.
    EXPECT_EQ(readJson(h.taskDir(id) / "meta.json"), (Json{{"task_id", "t1"},
                                                           {"preview_image_filename", "preview.png"},
                                                           {"export_width", 320},
                                                           {"export_height", 200}}));
    EXPECT_EQ(h.pipeline->pendingExports(), 0);
    h.expectPreviewsTornDown();
}

TEST(ExportPipeline, MetaJsonTable) {
    struct Row {
        const char* name;
        std::optional<Json> meta;
        std::optional<Json> data;
        Json want;
    };
    const Json old = {{"export_width", 3}, {"export_height", 4}, {"preview_image", "x.png"}, {"keep", 1}};
    // What remains of old when data.json gives no usable size: the earlier export_width and
    // export_height stay, preview_image gives way to preview_image_filename, and unrelated keys
    // are untouched.
    const Json kept = {
        {"export_width", 3}, {"export_height", 4}, {"preview_image_filename", "preview.png"}, {"keep", 1}};
    // The size is replaced as a pair or not at all: with width 0 and height 10 the old height 4
    // stays too. 3e9 is above 2147483647 and is refused, while 10.9 and 1.2 are cut to 10 and 1. A
    // meta.json that is an array is replaced by a fresh object.
    const Row rows[] = {
        {"width 0 keeps the older keys", old, Json{{"width", 0}, {"height", 10}}, kept},
        {"no height keeps them", old, Json{{"width", 10}}, kept},
        {"beyond 2^31-1 keeps them", old, Json{{"width", 3e9}, {"height", 10}}, kept},
        {"strings keep them", old, Json{{"width", "10"}, {"height", "10"}}, kept},
        {"fractions dropped", old, Json{{"width", 10.9}, {"height", 1.2}},
         Json{{"export_width", 10}, {"export_height", 1}, {"preview_image_filename", "preview.png"}, {"keep", 1}}},
        {"missing meta.json: only the render's keys", std::nullopt, Json{{"width", 5}, {"height", 6}},
         Json{{"export_width", 5}, {"export_height", 6}, {"preview_image_filename", "preview.png"}}},
        {"missing meta.json and data.json", std::nullopt, std::nullopt,
         Json{{"preview_image_filename", "preview.png"}}},
        {"meta.json not an object", Json::array({1}), std::nullopt, Json{{"preview_image_filename", "preview.png"}}},
    };
    for (const auto& row : rows) {
        // A new harness for each row, since the rows share the task id and the clock; files from
        // an earlier row would otherwise mix with this one's.
        ExportHarness h;
        const auto id = h.makeTask("t", row.meta, row.data);
        auto results = h.render(id, {true, EncodeFormat::png, 0});
        ASSERT_EQ(results.size(), 1u) << row.name;
        EXPECT_TRUE(outputOf(results[0])) << row.name;
        EXPECT_EQ(readJson(h.taskDir(id) / "meta.json"), row.want) << row.name;
    }
}

TEST(ExportPipeline, ExportNamesAndClashes) {
    ExportHarness h;
    // Formatted at run time, not written out, because local time depends on the time zone of the
    // machine running the tests.
    const std::string stamp = formatLocalTime(h.clock->epochMillis(), "yyyyMMdd_HHmmss");
    // The draw is padded to five digits, so 42 becomes 00042; 99999 already fills them.
    h.randoms = {42};
    EXPECT_EQ(h.pipeline->makeExportFileName(EncodeFormat::jpeg), "Qiro_" + stamp + ".00042.jpg");
    h.randoms = {99999};
    EXPECT_EQ(h.pipeline->makeExportFileName(EncodeFormat::webp), "Qiro_" + stamp + ".99999.webp");

    const auto exports = h.dir.path() / "exports";
    fs::create_directories(exports);
    const auto taken = exports / ("Qiro_" + stamp + ".00042.png");
    writeWholeFile(taken, "someone else's file");
    h.exportLocation = exports.string();
    const auto id = h.makeTask("t");
    // The first draw gives the name already in taken, so the pipeline has to draw again and ends
    // at 00043.
    h.randoms = {42, 43};
    auto results = h.render(id, {false, EncodeFormat::png, 99});
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(outputOf(results[0]));
    EXPECT_EQ(*outputOf(results[0]), exports / ("Qiro_" + stamp + ".00043.png"));
    EXPECT_EQ(*readWholeFile(taken), "someone else's file");
    // One access for the whole export, although two names were drawn. With a location already set,
    // the chooser is not asked.
    EXPECT_EQ(h.accessed, std::vector<std::string>{exports.string()});
    EXPECT_EQ(h.chooserRuns, 0);

    // Every draw taken: the error after five attempts, no file left behind.
    for (int n : {1, 2, 3, 4, 5})
        writeWholeFile(exports / ("Qiro_" + stamp + ".0000" + std::to_string(n) + ".jpg"), "x");
    // The sixth value would give a free name, so getting EEXIST shows that the pipeline stops
    // after five draws and not merely when the names run out.
    h.randoms = {1, 2, 3, 4, 5, 6};
    results = h.render(id, {false, EncodeFormat::jpeg, 5});
    ASSERT_TRUE(errorOf(results.at(0)));
    EXPECT_EQ(errorOf(results[0])->code, EEXIST);
    // Seven files: the foreign 00042.png, the exported 00043.png and the five .jpg files planted
    // above. The failed export added none.
    EXPECT_EQ(h.filesIn(exports).size(), 7u);
    h.expectPreviewsTornDown();
}

// What a kill during the output's encoding would leave: nothing in the export folder. A file that takes the drawn
// name meanwhile is kept, and the export takes the next free name.
TEST(ExportPipeline, AnExportShowsUnderItsNameOnlyWholeAndNeverReplacesAFile) {
    for (const auto format : {EncodeFormat::png, EncodeFormat::jpeg}) {
        ExportHarness h;
        const std::string stamp = formatLocalTime(h.clock->epochMillis(), "yyyyMMdd_HHmmss");
        const std::string ext = CaptureSaveImage::exportExtension(format);
        const auto exports = h.dir.path() / "exports";
        fs::create_directories(exports);
        h.exportLocation = exports.string();
        const auto id = h.makeTask("t");
        const auto first = exports / ("Qiro_" + stamp + ".00042." + ext);
        // One folder listing for each encode, taken as it starts.
        std::vector<std::vector<std::string>> seen;
        // A PNG output re-deflates the preview's lossless PNG, so the codec encodes once; a JPEG is its second call.
        const size_t encodes = format == EncodeFormat::png ? 1 : 2;
        // The listing comes before the planted file, so that file never appears in seen. It is
        // planted at the last expected encode, which for PNG is the preview's and for JPEG the
        // output's own. Draw 42 then clashes and 43 is used.
        h.watchedCodec->onEncode = [&] {
            seen.push_back(h.filesIn(exports));
            if (seen.size() == encodes) writeWholeFile(first, "someone else's file");  // before the output is named
        };
        h.randoms = {42, 43};
        auto results = h.render(id, {false, format, 3});
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(outputOf(results[0])) << errorOf(results[0])->description;
        // Guards the test itself: with fewer encodes the clashing file would not have been
        // planted, and the checks below would prove nothing.
        ASSERT_EQ(seen.size(), encodes) << "preview.png, then a JPEG output";
        // Nothing at all, not even a hidden temporary that a kill would leave behind.
        for (const auto& names : seen) EXPECT_TRUE(names.empty()) << names.front() << " shown while encoding";
        EXPECT_EQ(*outputOf(results[0]), exports / ("Qiro_" + stamp + ".00043." + ext));
        EXPECT_EQ(*readWholeFile(first), "someone else's file");
        EXPECT_EQ(h.codec->properties(*outputOf(results[0]))->mime,
                  format == EncodeFormat::png ? "image/png" : "image/jpeg");
        // The planted file and the export, nothing else.
        EXPECT_EQ(h.filesIn(exports).size(), 2u) << "no temporary left";
    }
}

// save_<ms>.<ext> first; a random number after the time only when that name is taken.
TEST(ExportPipeline, RendersInOneMillisecondAndAMissingTemporaryFolder) {
    ExportHarness h;
    const auto id = h.makeTask("t");
    // The harness created this folder, so it is removed here to make the first render create it
    // again.
    fs::remove_all(h.paths->tmpDir());
    // The first render finds save_<ms> free and draws nothing. The second draws 5. The third draws
    // 5, finds it taken, and draws 6.
    h.randoms = {5, 5, 6};  // the third render's second draw clashes too
    std::vector<fs::path> outputs;
    for (int i = 0; i < 3; ++i) {
        auto results = h.render(id, {true, EncodeFormat::webp, 5});
        ASSERT_TRUE(outputOf(results.at(0)));
        outputs.push_back(*outputOf(results[0]));
    }
    EXPECT_EQ(outputs[0].filename(), "save_1714545000123.webp");
    EXPECT_EQ(outputs[1].filename(), "save_1714545000123_5.webp");
    EXPECT_EQ(outputs[2].filename(), "save_1714545000123_6.webp");
    EXPECT_EQ(h.filesIn(h.paths->tmpDir()).size(), 3u);
}

// Replaces every hidden file in `folder` with a link to `victim`, as another user (nobody) when the tests run as
// root, else as this one.
void swapInLinks(const fs::path& folder, const fs::path& victim) {
    // With sh -c the arguments after the script start at $0, so $0 is the folder and $1 the
    // victim. The pattern .[!.]* leaves out . and .. themselves. When nothing matches, the shell
    // keeps the pattern as literal text, which the -e and -L tests skip; -L also catches links
    // whose target is missing. An empty folder therefore ends with status 0.
    const std::string script =
        "cd \"$0\" || exit 1; for f in .[!.]*; do [ -e \"$f\" ] || [ -L \"$f\" ] || continue; "
        "rm -f \"$f\" && ln -s \"$1\" \"$f\" || exit 1; done";
    // Named strings, because argv keeps pointers into them until execv. They are built before the
    // fork so that the child has nothing left to allocate, which could deadlock if another thread
    // held the allocator's lock.
    const std::string folderText = folder.string(), victimText = victim.string();
    const char* argv[] = {"sh", "-c", script.c_str(), folderText.c_str(), victimText.c_str(), nullptr};
    const bool root = ::geteuid() == 0;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups, so the user id goes last. _exit keeps the child from running the parent's exit
        // handlers or flushing its copied buffers. Code 3 marks a failed change of user, 4 a
        // failed execv.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        ::execv("/bin/sh", const_cast<char* const*>(argv));
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The raw status is printed, not the exit code: on Linux code 3 shows as 768, that is 3 * 256.
    // A failed ASSERT returns from this helper only, so the calling test goes on.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// In an export folder that other users can write (0777, no sticky bit), another user swaps a link to a file of the
// exporting user in for every hidden file there while the output is encoded: the export never writes through it.
TEST(ExportPipeline, ALinkSwappedInByAnotherUserIsNeverWrittenThrough) {
    for (const auto format : {EncodeFormat::png, EncodeFormat::jpeg}) {
        ExportHarness h;
        // The other user needs execute permission on the base folder to pass through it to shared;
        // without it the script's cd would fail with status 1.
        fs::permissions(h.dir.path(), fs::perms::others_exec, fs::perm_options::add);
        const auto shared = h.dir.path() / "shared";
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all);
        const auto victim = h.dir.path() / "notes.txt";
        writeWholeFile(victim, "the user's own file");
        h.exportLocation = shared.string();
        const auto id = h.makeTask("t");
        // Runs at the start of every encode, so for JPEG both the preview's and the output's
        // encoding are covered. If the folder holds no hidden file at that moment, the script
        // changes nothing.
        h.watchedCodec->onEncode = [&] { swapInLinks(shared, victim); };
        auto results = h.render(id, {false, format, 3});
        ASSERT_EQ(results.size(), 1u);
        // Checked before the result, so that the victim's content is compared even when the export
        // itself failed.
        EXPECT_EQ(readWholeFile(victim), "the user's own file");
        ASSERT_TRUE(outputOf(results[0])) << errorOf(results[0])->description;
        // The finished output has to be a file of its own; a link left under its name would make
        // later reads go to the victim.
        EXPECT_FALSE(fs::is_symlink(*outputOf(results[0])));
        EXPECT_EQ(h.codec->properties(*outputOf(results[0]))->mime,
                  format == EncodeFormat::png ? "image/png" : "image/jpeg");
    }
}

// Hidden temporaries that exports killed on their way left (earlier builds wrote through them) go with the next
// export into that folder once a minute old; other hidden files stay.
TEST(ExportPipeline, AnExportSweepsTheTemporariesOfKilledExports) {
    ExportHarness h;
    const auto exports = h.dir.path() / "exports";
    fs::create_directories(exports);
    h.exportLocation = exports.string();
    const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    // The pattern the sweep looks for: a dot, an export name, then .tmp- and a UUID.
    const std::string stale = ".Qiro_20240501_083000.00001.png.tmp-" + uuid;
    const std::string fresh = ".Qiro_20240501_083000.00002.png.tmp-" + uuid;
    // Has the same ending but no export name in front. It is aged like stale, so its survival is
    // due to its name and not its age.
    const std::string foreign = ".notes.txt.tmp-" + uuid;
    for (const auto& name : {stale, fresh, foreign}) writeWholeFile(exports / name, "x");
    // 120 is past the one-minute limit. The fresh file keeps its current time and must stay, since
    // a temporary that young could belong to an export still running.
    test::makeFileOlder(exports / stale, 120);
    test::makeFileOlder(exports / foreign, 120);
    auto results = h.render(h.makeTask("t"), {false, EncodeFormat::png, 5});
    ASSERT_TRUE(outputOf(results.at(0)));
    const auto names = h.filesIn(exports);
    EXPECT_EQ(std::count(names.begin(), names.end(), stale), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), fresh), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), foreign), 1);
    // The fresh temporary, the foreign file and the new export.
    EXPECT_EQ(names.size(), 3u);
}

TEST(ExportPipeline, NoExportFolderAndTheChooserCancelledRefreshesThePreviewThenFails) {
    ExportHarness h;
    // Starts without a meta.json, so finding one afterwards shows that the render wrote it before
    // it asked for a folder and failed.
    const auto id = h.makeTask("t", std::nullopt);
    auto results = h.render(id, {false, EncodeFormat::png, 5});
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(errorOf(results[0]));
    EXPECT_EQ(errorOf(results[0])->domain, "Save");
    EXPECT_EQ(errorOf(results[0])->code, -2);
    EXPECT_EQ(errorOf(results[0])->description, "no export directory");
    EXPECT_EQ(h.chooserRuns, 1);
    EXPECT_TRUE(fs::exists(h.taskDir(id) / "preview.png"));
    EXPECT_TRUE(fs::exists(h.taskDir(id) / "meta.json"));
    h.expectPreviewsTornDown();

    // A chosen folder is used.
    h.chosenLocation = (h.dir.path() / "chosen").string();
    fs::create_directories(*h.chosenLocation);
    // exportLocation is still unset, so this render asks the chooser again and this time gets a
    // folder.
    results = h.render(id, {false, EncodeFormat::png, 5});
    ASSERT_TRUE(outputOf(results.at(0)));
    EXPECT_EQ(outputOf(results[0])->parent_path(), *h.chosenLocation);
}

TEST(ExportPipeline, SnapshotErrorOrEmptySnapshotFailsOnceAndWritesNothing) {
    struct Row {
        std::optional<Image> image;
        std::optional<Error> error;
        std::string description;
    };
    // Three ways to get no picture: an error, neither image nor error, and an image without
    // pixels. The last two end in the same description, and only the first is logged as a snapshot
    // error.
    const Row rows[] = {
        {std::nullopt, Error("WebKit", 1, "web process crashed"), "web process crashed"},
        {std::nullopt, std::nullopt, "snapshot empty"},
        {Image{}, std::nullopt, "snapshot empty"},
    };
    for (const auto& row : rows) {
        ExportHarness h;
        LogCapture logs;
        const auto id = h.makeTask("t");
        // Has to be set before render(), because the script is applied while the preview is being
        // made.
        h.snapshotScript = std::pair{row.image, row.error};
        auto results = h.render(id, {true, EncodeFormat::png, 5});
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(errorOf(results[0]));
        EXPECT_EQ(errorOf(results[0])->description, row.description);
        EXPECT_EQ(logs.contains("[WARN][Save] takeSnapshot error: web process crashed"), row.error.has_value());
        EXPECT_FALSE(fs::exists(h.taskDir(id) / "preview.png"));
        // An empty list here means that no output was left in the temporary folder.
        EXPECT_TRUE(h.filesIn(h.paths->tmpDir()).empty());
        h.expectPreviewsTornDown();
    }
}

TEST(ExportPipeline, ThePreviewAndEveryLosslessOutputHoldTheSnapshotsPixels) {
    // A premultiplied snapshot with varying alpha, large enough for several bands of rows and of deflate input.
    Image snapshot{700, 500, false, std::vector<uint8_t>(700 * 500 * 4)};
    // A fixed seed gives the same pixels on each run; the unsigned arithmetic wraps by definition.
    // The noise lies over gradients in red and green, and the casts keep the low 8 bits. The left
    // 350 columns are opaque, the others take their alpha from the seed.
    uint32_t seed = 11;
    for (size_t i = 0; i < snapshot.rgba.size(); i += 4) {
        seed = seed * 1103515245u + 12345u;
        const auto pixel = i / 4;
        snapshot.rgba[i] = static_cast<uint8_t>(pixel % 700 + (seed >> 29));
        snapshot.rgba[i + 1] = static_cast<uint8_t>(pixel / 700 + (seed >> 27));
        snapshot.rgba[i + 2] = static_cast<uint8_t>(seed >> 24);
        snapshot.rgba[i + 3] = static_cast<uint8_t>(pixel % 700 < 350 ? 255 : seed >> 16);
    }
    premultiplyInPlace(snapshot);
    // The expected pixels come from the premultiplied image, not from the values generated above,
    // because 8-bit premultiplying loses detail: a colour of 200 at alpha 1 becomes 0 or 1 and can
    // only return as 0 or 255.
    const Image straight = toStraightRGBA(snapshot);
    // The level may change the size of the file but not its pixels, so each one is compared with
    // the same straight image.
    for (const int level : {0, 1, 5}) {
        SCOPED_TRACE("level " + std::to_string(level));
        ExportHarness h;
        const auto id = h.makeTask("t");
        h.snapshotScript = std::pair{std::optional<Image>(snapshot), std::optional<Error>()};
        auto results = h.render(id, {true, EncodeFormat::png, level});
        ASSERT_EQ(results.size(), 1u);
        const fs::path* out = outputOf(results[0]);
        ASSERT_TRUE(out) << errorOf(results[0])->description;
        for (const fs::path& file : {h.taskDir(id) / "preview.png", *out}) {
            const auto decoded = h.codec->decodeFile(file);
            ASSERT_TRUE(decoded) << file;
            EXPECT_EQ(decoded->width, 700);
            EXPECT_EQ(decoded->height, 500);
            EXPECT_TRUE(decoded->rgba == straight.rgba) << file;
        }
    }
}

TEST(ExportPipeline, PreviewWriteFailureIsReportedAndNothingElseIsWritten) {
    ExportHarness h;
    const auto id = h.makeTask("t");
    // A directory under that name makes the file write fail without touching permissions, which
    // would not stop a test running as root.
    fs::create_directories(h.taskDir(id) / "preview.png");  // a folder where the file goes
    auto results = h.render(id, {true, EncodeFormat::png, 5});
    ASSERT_TRUE(errorOf(results.at(0)));
    // Still the empty object that makeTask wrote: meta.json is not updated to name a preview that
    // could not be saved.
    EXPECT_EQ(readJson(h.taskDir(id) / "meta.json"), Json::object());
    EXPECT_TRUE(h.filesIn(h.paths->tmpDir()).empty());
    ASSERT_EQ(h.reporter->reports().size(), 1u);
    EXPECT_EQ(h.reporter->reports()[0].operation, DataDirAccessOperation::write);
}

TEST(ExportPipeline, WaitForPendingExports) {
    {
        ExportHarness h(true);
        int calls = 0;
        // With nothing pending the answer is false and the callback is dropped, so a caller must
        // carry on by itself and not wait for it. Advancing past the 5 s limit shows that no timer
        // was left behind.
        EXPECT_FALSE(h.pipeline->waitForPendingExports(seconds(5), [&] { ++calls; }));
        h.loop.advance(seconds(10));
        EXPECT_EQ(calls, 0);
    }
    // In one pass the job ends 1 s into the wait, in the other it outlasts the 5 s limit.
    for (bool hung : {false, true}) {
        ExportHarness h(true);
        const auto id = h.makeTask("t");
        std::vector<RenderResult> results;
        h.pipeline->renderAndSaveTask(id, {true, EncodeFormat::png, 5},
                                      [&](RenderResult r) { results.push_back(std::move(r)); });
        h.loop.runUntilIdle();
        // Has to cover the preview's ready timeout and its snapshot delay, so that the export job
        // reaches the held queue; the next two assertions confirm that it did.
        h.loop.advance(seconds(6.15));
        ASSERT_EQ(h.held->pending(), 1u);
        ASSERT_EQ(h.pipeline->pendingExports(), 1);
        int calls = 0;
        Duration at{};
        // Taken after the render's own waiting, so that at measures only the time since
        // waitForPendingExports was called.
        const Duration start = h.loop.now();
        ASSERT_TRUE(h.pipeline->waitForPendingExports(seconds(5), [&] {
            EXPECT_TRUE(h.loop.isMainThread());
            ++calls;
            at = h.loop.now() - start;
        }));
        h.loop.advance(seconds(1));
        if (!hung) h.held->runAll();  // the job ends after 1 s
        // The end of the job is reported through the main loop, so the loop has to run before the
        // callback can be counted.
        h.loop.runUntilIdle();
        EXPECT_EQ(calls, hung ? 0 : 1);
        // 1 s + 4 s reaches the limit exactly, which releases the hung case. The late job then
        // runs and another 5 s pass, to show that neither the job's end nor a leftover timer calls
        // back a second time.
        h.loop.advance(seconds(4));
        h.held->runAll();
        h.loop.advance(seconds(5));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(at, hung ? seconds(5) : seconds(1));
        // Giving up the wait does not cancel the export: the hung job still delivers its one
        // result when it finally runs.
        EXPECT_EQ(results.size(), 1u);
    }
}

}  // namespace
}  // namespace qiro::test
