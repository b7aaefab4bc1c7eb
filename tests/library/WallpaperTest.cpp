/*
 * Tests wallpapers from import to removal. An import copies chosen images and makes thumbnails
 * beside an index whose items, order and hidden_ids the tests read back. Deleting first looks for
 * users: recorded captures that still name the wallpaper, the capture passed in, and presets; with
 * a user left the item is only marked deleted and keeps its files. The sweep later drops marked
 * items whose last user is gone. The harness answers the file chooser and waits for the worker, so
 * an asynchronous import reads as one call.
 */
#include "LibraryFixture.h"

#include "library/LibraryActions.h"
#include "library/LibraryMaintenance.h"
#include "support/ImageLayerFixtures.h"
#include "support/LogCapture.h"

#include <sys/stat.h>

#include <thread>

namespace qiro::test {

namespace {

struct WallpaperHarness : LibraryHarness {
    explicit WallpaperHarness(size_t limit = kMaxLibraryDocumentBytes) : LibraryHarness(limit) {}
    // Writes PNG data whatever extension the name has, so the tests on names need no other
    // formats.
    std::filesystem::path png(const std::string& name, int w = 40, int hgt = 30) {
        const auto file = dir / "pick" / name;
        std::filesystem::create_directories(file.parent_path());
        writeWholeFile(file, *codec->encodePng(solidImage(w, hgt, 10, 20, 30)));
        return file;
    }
    // Runs a whole import: the call opens the chooser on the main loop, the newest panel is
    // answered with the files, and the sync waits for the worker. All of these waits must come
    // before out is read. An empty list stands for a cancelled panel.
    Json import(const std::vector<std::filesystem::path>& files) {
        std::optional<Json> out;
        wallpapers->importImages([&](Json data) { out = std::move(data); });
        loop.runUntilIdle();
        chooser->answer(chooser->shown.size() - 1, files);
        loop.runUntilIdle();
        worker.sync([] {});
        return *out;
    }
    // Adds the id to items, order and hidden_ids and creates both files, so a full removal has
    // something to clear in each place. Nothing is recorded as using it.
    void item(const std::string& id, bool deleted = false) {
        Json index = wallpapers->loadIndex();
        Json entry{{"id", id}, {"filename", id + ".png"}, {"thumb", id + "_thumb.jpg"}};
        if (deleted) entry["is_deleted"] = true;
        index["items"].push_back(entry);
        index["order"].push_back(id);
        index["hidden_ids"].push_back(id);
        wallpapers->saveIndex(index);
        writeText(wallpapersDir() / (id + ".png"), "img");
        writeText(wallpapersDir() / (id + "_thumb.jpg"), "thumb");
    }
    // Calling it again for the same task gives that capture another background, which is how a use
    // ends.
    void captureWith(const std::string& task, const std::string& bgId) {
        this->task(task, Json::object(), {{"canvas_configs", {{"bg_type", "wallpaper"}, {"bg_id", bgId}}}});
    }
    // Looks in the raw index, so an item that is only marked as deleted still counts as present.
    bool present(const std::string& id) {
        const Json index = wallpapers->loadIndex();
        for (const auto& i : index["items"]) {
            if (i["id"] == id) return true;
        }
        return false;
    }
};

}  // namespace

TEST(WallpaperImport, NamesTitlesPositionsAndSkippedFiles) {
    WallpaperHarness h;
    const auto beach = h.png("Beach.JPG");
    const auto scan = h.png("scan");
    const auto trip = h.png("my.trip.photo.webp");
    writeText(h.dir / "pick" / "notes.png", "not an image");
    const Json data = h.import({beach, h.dir / "pick" / "notes.png", scan, trip});
    const Json& items = data["items"];
    ASSERT_EQ(items.size(), 3u);
    const std::string ms = std::to_string(h.clock->epochMillis());
    // The first number is the position among the chosen files, the second goes up only for files
    // that were kept. The text file at position 1 is skipped, so scan gets 2 and 1. Extensions are
    // lowered, a missing one becomes png, and a title loses only the part from the last dot on.
    const std::vector<std::tuple<std::string, std::string, std::string>> expected{
        {"wp_" + ms + "_0_0", "jpg", "Beach"},
        {"wp_" + ms + "_2_1", "png", "scan"},
        {"wp_" + ms + "_3_2", "webp", "my.trip.photo"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& [id, ext, title] = expected[i];
        EXPECT_EQ(items[i]["id"], id);
        EXPECT_EQ(items[i]["filename"], id + "." + ext);
        EXPECT_EQ(items[i]["title"], title);
        EXPECT_EQ(items[i]["thumb"], id + "_thumb.jpg");
        EXPECT_EQ(items[i]["abs_path"], (h.wallpapersDir() / (id + "." + ext)).string());
        EXPECT_TRUE(std::filesystem::exists(h.wallpapersDir() / (id + "_thumb.jpg")));
    }
    EXPECT_TRUE(std::filesystem::exists(beach));  // the chosen file stays
    EXPECT_EQ(data["deleted_items"], Json::array());
    // A cancelled panel returns the same data and writes nothing.
    const auto before = *readWholeFile(h.wallpapers->indexURL());
    EXPECT_EQ(h.import({}), data);
    EXPECT_EQ(*readWholeFile(h.wallpapers->indexURL()), before);
}

TEST(WallpaperImport, ThumbnailsAreUprightAndAtMost256) {
    WallpaperHarness h;
    const auto big = h.png("big.png", 4000, 3000);
    const auto jpegFile = h.dir / "plain.jpg";
    writeWholeFile(jpegFile, h.codec->encodeJpeg(solidImage(64, 32, 200, 0, 0), 0.9));
    const auto rotated = h.dir / "pick" / "rotated.jpg";
    writeWholeFile(rotated, jpegWithExif(*readWholeFile(jpegFile), exifBlock(6)));
    const Json data = h.import({big, rotated});
    ASSERT_EQ(data["items"].size(), 2u);
    const auto bigThumb = h.codec->decodeFile(data["items"][0]["thumb_abs_path"].get<std::string>());
    ASSERT_TRUE(bigThumb);
    // The longer side sets the scale: 4000 to 256 is 0.064, and 3000 * 0.064 is 192.
    EXPECT_EQ(bigThumb->width, 256);
    EXPECT_EQ(bigThumb->height, 192);
    const auto props = h.codec->properties(data["items"][1]["thumb_abs_path"].get<std::string>());
    ASSERT_TRUE(props);
    EXPECT_EQ(props->width, 32);  // the 64 x 32 photo turned upright
    EXPECT_EQ(props->height, 64);
}

TEST(WallpaperImport, NonObjectItemsAreKeptAndParallelImportsBothAppend) {
    WallpaperHarness h;
    writeText(h.wallpapers->indexURL(), R"({"items": [7, {"id": "x"}], "order": ["x"], "hidden_ids": []})");
    EXPECT_EQ(h.wallpapers->lockedGetData()["items"], (Json::array({7, {{"id", "x"}}})));  // passed through
    // Both threads read, extend and write the same index. Without a lock around the whole sequence
    // one import could overwrite the other's, leaving 3 items instead of 2 + 2.
    std::thread a([&] { h.wallpapers->importFiles({h.png("a.png")}); });
    std::thread b([&] { h.wallpapers->importFiles({h.png("b.png")}); });
    a.join();
    b.join();
    const Json index = h.wallpapers->loadIndex();
    EXPECT_EQ(index["items"].size(), 4u);
    EXPECT_EQ(index["items"][0], 7);
    // An import adds its items without extending the stored order.
    EXPECT_EQ(index["order"], Json::array({"x"}));
}

// An import that would make the index larger than the library reads back keeps nothing: the index stays as it
// was and the copies it made are gone again.
TEST(WallpaperImport, AnImportThatWouldOverfillTheIndexKeepsNoCopies) {
    constexpr size_t limit = 4096;
    WallpaperHarness h(limit);
    Json index = defaultAssetCollection();
    index["order"] = Json::array({""});
    // The index is measured with an empty string in order, then the string is filled with plain
    // ASCII, one byte each. The file ends 40 bytes below the limit of 4096, at 4056, which is
    // still readable but has no room for another item.
    index["order"][0] = std::string(limit - 40 - toFileText(index).size(), 'i');
    h.wallpapers->saveIndex(index);
    const auto before = readWholeFile(h.dataDir() / "backgrounds" / "wallpapers.json");
    ASSERT_EQ(h.wallpapers->loadIndex(), index);

    LogCapture logs;
    const Json data = h.import({h.png("a.png")});
    EXPECT_TRUE(data["items"].empty());
    EXPECT_EQ(data["order"], index["order"]);
    EXPECT_EQ(readWholeFile(h.dataDir() / "backgrounds" / "wallpapers.json"), before);
    EXPECT_TRUE(std::filesystem::is_empty(h.wallpapersDir()));
    EXPECT_TRUE(logs.containsSubstring("[WARN][Wallpaper] imported wallpapers not kept: write "));
}

TEST(WallpaperDelete, DecisionTable) {
    struct Case {
        const char* name;
        std::vector<std::string> uses;  // recorded usage
        bool captureNames;              // the recorded capture still names the wallpaper
        std::string captureArg;         // "" or an existing / missing capture id
        const char* preset;             // null: no preset; "ref": names it; "other"; "bad": not JSON
        bool soft;
        std::vector<std::string> usesAfter;
    };
    // Recorded uses are checked against the captures, and only those that still name the wallpaper
    // count: moved exists but names wp_other, vanished was never made. The capture id passed in is
    // judged differently: it needs only to exist, so moved then keeps the wallpaper and is
    // recorded as a use. Presets that cannot be read count as a possible use.
    const std::vector<Case> cases{
        {"unused", {}, false, "", nullptr, false, {}},
        {"uses that moved on or vanished", {"moved", "vanished"}, false, "", nullptr, false, {}},
        {"a use still naming it", {"moved", "user"}, true, "", nullptr, true, {"user"}},
        {"an existing capture id", {}, false, "moved", nullptr, true, {"moved"}},
        {"a missing capture id", {}, false, "vanished", nullptr, false, {}},
        {"a preset names it", {}, false, "", "ref", true, {}},
        {"a preset names another", {}, false, "", "other", false, {}},
        {"presets undetermined", {}, false, "", "bad", true, {}},
    };
    for (const auto& c : cases) {
        WallpaperHarness h;
        LogCapture logs;
        h.item("wp_1");
        h.captureWith("moved", "wp_other");
        if (c.captureNames) h.captureWith("user", "wp_1");
        if (!c.uses.empty()) h.wallpapers->writeUses("wp_1", c.uses);
        if (c.preset) {
            const std::string text = std::string(c.preset) == "bad" ? "{"
                                     : std::string(c.preset) == "ref"
                                         ? R"({"data": {"canvas_configs": {"bg_type": "wallpaper", "bg_id": "wp_1"}}})"
                                         : R"({"data": {"canvas_configs": {"bg_type": "wallpaper", "bg_id": "wp_9"}}})";
            writeText(h.presetsDir() / "p" / "data.json", text);
        }
        // A preset folder without data.json is present in every case and must not make the presets
        // count as unreadable.
        std::filesystem::create_directories(h.presetsDir() / "no_document");
        const Json data = h.wallpapers->deleteImage("wp_1", c.captureArg);
        EXPECT_EQ(h.present("wp_1"), c.soft) << c.name;
        EXPECT_EQ(std::filesystem::exists(h.wallpapersDir() / "wp_1.png"), c.soft) << c.name;
        if (c.soft) {
            EXPECT_EQ(data["deleted_items"].size(), 1u) << c.name;
            EXPECT_EQ(h.wallpapers->readUses("wp_1"), c.usesAfter) << c.name;
        } else {
            EXPECT_EQ(h.wallpapers->loadIndex()["order"], Json::array()) << c.name;
            EXPECT_EQ(h.wallpapers->loadIndex()["hidden_ids"], Json::array()) << c.name;
            EXPECT_FALSE(std::filesystem::exists(h.wallpapersDir() / "wp_1_thumb.jpg")) << c.name;
            EXPECT_FALSE(std::filesystem::exists(h.wallpapersDir() / "wp_1.uses.json")) << c.name;
        }
        EXPECT_EQ(logs.containsSubstring("[WARN][Wallpaper] cannot check preset references, keeping wallpaper files: "),
                  c.preset && std::string(c.preset) == "bad")
            << c.name;
    }
}

TEST(WallpaperDelete, SeveralIdsGetTheCaptureIdOnlyForTheirOwn) {
    WallpaperHarness h;
    h.item("wp_1");
    h.item("wp_2");
    h.captureWith("cap", "wp_other");
    // Both ids are unused, but the capture counts for the third argument alone, so wp_1 goes for
    // good and wp_2 is kept with cap as its use.
    h.wallpapers->deleteImages({"wp_1", "wp_2"}, "cap", "wp_2");
    EXPECT_FALSE(h.present("wp_1"));
    EXPECT_TRUE(h.present("wp_2"));
    EXPECT_EQ(h.wallpapers->readUses("wp_2"), std::vector<std::string>{"cap"});
}

TEST(WallpaperUsage, RecordingRulesAndUnsafeIds) {
    WallpaperHarness h;
    h.wallpapers->recordUsage("wp_1", "t1");
    h.wallpapers->recordUsage("wp_1", "t1");
    h.wallpapers->recordUsage("wp_1", "t2");
    EXPECT_EQ(h.wallpapers->readUses("wp_1"), (std::vector<std::string>{"t1", "t2"}));
    // Three calls that record nothing: an id without the wp_ prefix, an empty capture id, and an
    // id that has the prefix but is not a single path component.
    h.wallpapers->recordUsage("bg_1", "t1");
    h.wallpapers->recordUsage("wp_1", "");
    h.wallpapers->recordUsage("wp_/../x", "t1");
    EXPECT_FALSE(std::filesystem::exists(h.wallpapersDir() / "bg_1.uses.json"));
    EXPECT_FALSE(std::filesystem::exists(h.dataDir() / "backgrounds" / "x.uses.json"));
    EXPECT_EQ(h.wallpapers->readUses("wp_1"), (std::vector<std::string>{"t1", "t2"}));

    // Index names that are not single components form no path: nothing removed, no abs_path.
    writeText(h.dataDir() / "backgrounds" / "victim.png", "keep");
    // The index is written directly with names that lead out of the wallpapers folder. The item
    // can still be deleted from the index, but its names must not be used to find files.
    h.wallpapers->saveIndex(
        {{"items", Json::array({{{"id", "wp_9"}, {"filename", "../victim.png"}, {"thumb", "../victim.png"}}})},
         {"order", Json::array()},
         {"hidden_ids", Json::array()}});
    const Json data = h.wallpapers->lockedGetData();
    EXPECT_FALSE(data["items"][0].contains("abs_path"));
    EXPECT_FALSE(data["items"][0].contains("thumb_abs_path"));
    h.wallpapers->deleteImage("wp_9", "");
    EXPECT_FALSE(h.present("wp_9"));
    EXPECT_EQ(*readWholeFile(h.dataDir() / "backgrounds" / "victim.png"), "keep");
}

TEST(WallpaperSweep, RemovesUnusedSoftDeletedAndKeepsAnIdleIndexUntouched) {
    WallpaperHarness h;
    // Marked as deleted with one live user and one that does not exist, so the sweep must trim the
    // uses but keep the item.
    h.item("wp_used", true);
    h.item("wp_active");
    h.captureWith("user", "wp_used");
    h.wallpapers->writeUses("wp_used", {"user", "gone"});
    const auto index = h.wallpapers->indexURL();
    struct stat before {};
    // The time is taken before the sweep, and the short sleep makes a rewrite visible in the
    // file's modification time.
    ASSERT_EQ(::stat(index.c_str(), &before), 0);
    ::usleep(20000);
    LibraryMaintenance jobs(h.context, h.settings, h.wallpapers, h.clock);
    jobs.sweepWallpapers();
    struct stat after {};
    ASSERT_EQ(::stat(index.c_str(), &after), 0);
    // Both parts of the time are compared: dropping gone changes the uses file, but no item left
    // the index, so that file must not be written again.
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(h.wallpapers->readUses("wp_used"), std::vector<std::string>{"user"});

    h.captureWith("user", "wp_other");  // its last user switched background
    jobs.sweepWallpapers();
    EXPECT_FALSE(h.present("wp_used"));
    // Nothing uses this one either, but it was not marked as deleted, and the sweep takes only
    // marked items.
    EXPECT_TRUE(h.present("wp_active"));
    EXPECT_FALSE(std::filesystem::exists(h.wallpapersDir() / "wp_used.png"));
    EXPECT_EQ(h.wallpapers->loadIndex()["order"], Json::array({"wp_active"}));
}

TEST(WallpaperActions, ArgumentChecks) {
    WallpaperHarness h;
    ActionRouter router;
    registerWallpaperActions(router, h.wallpapers);
    // Reads the outcome as soon as call() returns, with no queue to wait for. No outcome and
    // success both give an empty text, so the successful calls are also checked by their effect on
    // the index.
    auto error = [&](const std::string& name, const Json& args) {
        std::optional<ActionOutcome> out;
        router.call(name, args, {}, [&](ActionOutcome o) { out = std::move(o); });
        return out && out->error ? out->error->description() : std::string();
    };
    EXPECT_EQ(error("wallpaperDeleteImage", Json::array({1})), "invalid arguments: wallpaperDeleteImage requires (id)");
    EXPECT_EQ(error("wallpaperDeleteImages", Json::array({Json::array({1})})),
              "invalid arguments: wallpaperDeleteImages requires (ids)");
    EXPECT_EQ(error("wallpaperReorder", Json::array()), "invalid arguments: wallpaperReorder requires (order)");
    EXPECT_EQ(error("wallpaperSetHidden", Json::array({"x"})),
              "invalid arguments: wallpaperSetHidden requires (hiddenIds)");
    // The order is stored as given, with the repeat and an id that no item has.
    EXPECT_EQ(error("wallpaperReorder", Json::array({Json::array({"a", "a", "zz"})})), "");
    EXPECT_EQ(h.wallpapers->loadIndex()["order"], Json::array({"a", "a", "zz"}));
    // A capture id that is not one component counts as "": no soft delete for an existing folder reached by "..".
    h.item("wp_1");
    h.captureWith("cap", "wp_other");
    EXPECT_EQ(error("wallpaperDeleteImage", Json::array({"wp_1", "../captures/cap"})), "");
    // With cap counted as a use, the item would still be here, marked as deleted.
    EXPECT_FALSE(h.present("wp_1"));
}

}  // namespace qiro::test
