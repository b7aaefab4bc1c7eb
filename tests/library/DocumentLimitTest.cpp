// Every JSON file the library writes is one it can read back: a text over the read limit is refused before
// anything is touched, and the page hears so.
#include "LibraryFixture.h"

#include "library/LibraryActions.h"

#include <cerrno>

namespace qiro::test {

namespace {

constexpr size_t kLimit = 4096;

}  // namespace

// Each action that stores a page's document (or a preset made from a task) fails to the page when the file would
// be larger than the library reads; the file it would have written is as before.
TEST(LibraryDocumentLimit, PageDocumentsOverTheLimitFailToThePageAndWriteNothing) {
    LibraryHarness h(kLimit);
    ActionRouter router;
    registerAssetActions(router, std::make_shared<BackgroundService>(h.context),
                         std::make_shared<GradientService>(h.context), std::make_shared<SolidColorService>(h.context));
    registerWallpaperActions(router, h.wallpapers);
    registerPresetActions(router, h.presets, h.history);
    const auto call = [&](const std::string& name, const Json& args) {
        std::optional<ActionOutcome> out;
        router.call(name, args, {}, [&](ActionOutcome o) { out = std::move(o); });
        h.presets->queue().sync([] {});
        return *out;
    };

    // A task whose document fits, while the preset made from it (one level deeper, so every line longer) does not.
    Json task{{"mark_items", Json::array()}};
    while (toFileText(task).size() + 8 <= kLimit) task["mark_items"].push_back(0);
    const Json preset{{"data", {{"mark_items", task["mark_items"]}}}, {"name", "big"}};
    ASSERT_GT(toFileText(preset).size(), kLimit);
    h.task("t", Json::object(), task);
    ASSERT_EQ(h.history->readData("t"), task);

    const auto backgrounds = h.dataDir() / "backgrounds";
    // A list of ids whose index text is over the limit.
    const Json ids = Json::array({std::string(kLimit, 'i')});
    struct Case {
        std::string action;
        Json args;
        std::filesystem::path file;  // stays as it was, or absent
    };
    const std::vector<Case> cases{
        {"backgroundSetData", Json::array({documentOfSize(kLimit + 1)}), backgrounds / "data.json"},
        {"gradientSetData", Json::array({documentOfSize(kLimit + 1)}), backgrounds / "gradients.json"},
        {"solidColorSetData", Json::array({documentOfSize(kLimit + 1)}), backgrounds / "solid_colors.json"},
        {"wallpaperReorder", Json::array({ids}), backgrounds / "wallpapers.json"},
        {"wallpaperSetHidden", Json::array({ids}), backgrounds / "wallpapers.json"},
        {"presetUpdateInfo", Json::array({"t", {{"action", "new"}, {"name", "big"}}}), h.presetsDir() / "big"},
    };
    const std::string before = "{\"items\": [\"before\"]}";
    for (const auto& c : cases) {
        if (c.action != "presetUpdateInfo") writeText(c.file, before);
        const auto outcome = call(c.action, c.args);
        const std::string error = outcome.error ? outcome.error->description() : "";
        EXPECT_NE(error.find("File too large"), std::string::npos) << c.action << ": " << error;
        if (c.action == "presetUpdateInfo") {
            EXPECT_FALSE(std::filesystem::exists(c.file)) << c.action;
        } else {
            EXPECT_TRUE(readWholeFile(c.file) == before) << c.action;  // not printed: too long to read
        }
    }
    EXPECT_TRUE(h.presets->presetOrder().empty());
    EXPECT_TRUE(h.reporter->reports().empty());

    // Below the limit the same actions store what they are given.
    EXPECT_TRUE(call("gradientSetData", Json::array({documentOfSize(kLimit)})).ok());
    EXPECT_EQ(h.context.readObjectSilently(backgrounds / "gradients.json"), documentOfSize(kLimit));
}

}  // namespace qiro::test
