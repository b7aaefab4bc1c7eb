/*
 * Runs the canvas stores, and the router actions in front of them, against real files in a
 * temporary data folder. The first test plants files of the wrong shape, loads them, then saves
 * and injects faults, so its steps build on each other. The second drives the ratio list and two
 * of the data actions by name with JSON arguments.
 */
#include "LibraryFixture.h"

#include "library/LibraryActions.h"

#include <cerrno>

namespace qiro::test {

TEST(CanvasStores, LoadNormalisesAndSaveRecreatesTheFolder) {
    LibraryHarness h;
    GradientService gradients(h.context);
    SolidColorService colors(h.context);
    BackgroundService backgrounds(h.context);
    EXPECT_EQ(gradients.load(), GradientService::defaultPayload());
    EXPECT_FALSE(std::filesystem::exists(gradients.gradientsFileURL()));

    // A null order becomes an empty list and the absent hidden_ids is added, while the unknown key
    // mine passes through.
    writeText(colors.fileURL(), R"({"items": [1], "order": null, "mine": {"k": 2}})");
    EXPECT_EQ(colors.load(),
              (Json{{"items", {1}}, {"order", Json::array()}, {"hidden_ids", Json::array()}, {"mine", {{"k", 2}}}}));
    writeText(backgrounds.dataFileURL(), R"({"items": {}, "selected_ids": "s"})");
    EXPECT_EQ(backgrounds.load(), (Json{{"items", Json::array()}, {"selected_ids", "s"}}));
    writeText(gradients.gradientsFileURL(), "[1, 2]");
    EXPECT_EQ(gradients.load(), defaultAssetCollection());
    EXPECT_TRUE(h.reporter->reports().empty());

    std::filesystem::remove_all(h.dataDir() / "backgrounds");
    const Json doc{{"b", 1}, {"a", Json::array()}};
    gradients.save(doc);
    EXPECT_EQ(*readWholeFile(gradients.gradientsFileURL()), toFileText(doc));

    // Unreadable: reported, default. A failed write: reported, old file kept.
    h.files->failCall(FileCall::readFile, h.files->calls(FileCall::readFile) + 1, EACCES);
    EXPECT_EQ(gradients.load(), defaultAssetCollection());
    h.files->failCall(FileCall::writeAtomically, h.files->calls(FileCall::writeAtomically) + 1, ENOSPC);
    gradients.save(Json{{"c", 3}});
    EXPECT_EQ(*readWholeFile(gradients.gradientsFileURL()), toFileText(doc));
    // Just the two injected faults are reported, in call order: the read comes first, so index 1
    // is the write.
    ASSERT_EQ(h.reporter->reports().size(), 2u);
    EXPECT_EQ(h.reporter->reports()[1].operation, DataDirAccessOperation::write);
}

TEST(CanvasStores, RatioListAndActions) {
    LibraryHarness h;
    auto ratios = std::make_shared<RatioService>(h.kv);
    ActionRouter router;
    registerRatioActions(router, ratios);
    registerAssetActions(router, std::make_shared<BackgroundService>(h.context),
                         std::make_shared<GradientService>(h.context), std::make_shared<SolidColorService>(h.context));
    // The outcome is dereferenced straight after the call, so this suits only actions that answer
    // before router.call returns.
    auto call = [&](const std::string& name, const Json& args) {
        std::optional<ActionOutcome> out;
        router.call(name, args, {}, [&](ActionOutcome o) { out = std::move(o); });
        return *out;
    };
    EXPECT_EQ(call("ratioGetList", Json::array()).value, Json(RatioService::defaultList()));
    call("ratioSetList", Json::array({Json::array({"2:1", "1:2"})}));
    EXPECT_EQ(call("ratioGetList", Json::array()).value, Json::array({"2:1", "1:2"}));
    // One entry that is not a string empties the entire stored list instead of just being dropped,
    // and an empty list reads back as the default one.
    call("ratioSetList", Json::array({Json::array({"2:1", 3})}));
    EXPECT_EQ(h.kv->get("ratio", "list"), Json::array());
    EXPECT_EQ(ratios->list(), RatioService::defaultList());
    EXPECT_EQ(call("gradientSetData", Json::array({1})).error->description(),
              "invalid arguments: gradientSetData requires (data)");
    EXPECT_EQ(call("backgroundSetData", Json::array()).error->description(),
              "invalid arguments: backgroundSetData requires (data)");
}

}  // namespace qiro::test
