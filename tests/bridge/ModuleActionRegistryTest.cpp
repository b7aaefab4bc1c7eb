/*
 * Checks how groups of named actions are put into one router: their order, their argument errors,
 * and the answers of the desktop tool and update groups. One test fills a set of group slots by
 * hand and compares the router's name list with the joined name tables. The fixture tests instead
 * hang the two real groups on the common registry, send calls through it, and steer or inspect the
 * headless clipboard, revealer and colour sampler behind them. Updater hooks run on a main loop,
 * so the test that counts them has to drain that loop before it looks.
 */
#include "bridge/ActionFixture.h"
#include "bridge/DesktopToolActions.h"
#include "bridge/ModuleActionRegistry.h"
#include "bridge/UpdateActions.h"
#include "platform/headless/HeadlessClipboard.h"
#include "platform/headless/HeadlessDesktopTools.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using test::ActionFixture;

// The order inside each table matters as much as the names, because the tables are joined and
// compared with the router's list element by element.
const std::vector<std::string> kCanvas = {"backgroundGetData", "backgroundSetData", "gradientGetData",
                                          "gradientSetData",   "solidColorGetData", "solidColorSetData"};
const std::vector<std::string> kWallpaper = {"wallpaperGetData",      "wallpaperImportImages", "wallpaperDeleteImage",
                                             "wallpaperDeleteImages", "wallpaperReorder",      "wallpaperSetHidden"};
const std::vector<std::string> kRatio = {"ratioGetList", "ratioSetList"};
const std::vector<std::string> kOcr = {"ocrGetAutoCopy", "ocrSetAutoCopy", "ocrGetCapabilities", "ocrRecognize"};
// Unlike the tables used through standIn, this one and kUpdate are compared with what the real
// registration functions put into the router, so a tool or update action added, renamed or moved
// there must change here too.
const std::vector<std::string> kTools = {"toolsCopyText", "toolsGetImageInfo", "toolsShowItemInFolder",
                                         "toolsPickColor", "toolsGetFontList"};
const std::vector<std::string> kUpdate = {
    "appCheckUpdate",   "appSetAutomaticUpdateEnabled", "appDownloadUpdate", "appQuitAndInstall",
    "appGetNewVersion", "appIsUpdateDownloaded",        "appSkipVersion"};
const std::vector<std::string> kCapture = {"captureCheckScreenCapturePermission",
                                           "captureOpenScreenCapturePermissionSettings",
                                           "capture",
                                           "captureGetData",
                                           "captureSaveData",
                                           "captureGetMetaInfo",
                                           "captureGetTaskInfo",
                                           "captureGetStorePath",
                                           "captureCheckClipboardHasImage",
                                           "captureOpenFromClipboard",
                                           "captureOpenFromFile",
                                           "captureCloseOverlayWindows",
                                           "captureGetDisplayImage",
                                           "captureCopyImageToClipboard",
                                           "captureSaveImage",
                                           "captureAddImageToEditor",
                                           "captureButtonAction",
                                           "toCaptureScreen"};

// A stand-in for another module's group: registers its names with the do-nothing handler.
ActionRegistrar standIn(const std::vector<std::string>& names) {
    // The list is captured by value, so the registrar keeps its own copy and doesn't depend on how
    // long the caller's vector lives.
    return [names](ActionRouter& router) {
        for (const auto& name : names) router.registerHandler(name, doNothingAction);
    };
}

// The module slot of the common registry with the desktop tools and update groups over headless pieces.
class ModuleActionsTest : public ActionFixture {
protected:
    // Fills only the desktop tool and update slots. The other slots stay empty, which is what lets
    // ArgumentErrors see ocrRecognize answered as unimplemented.
    ModuleActionsTest() {
        tools->clipboard = clipboard;
        tools->revealer = revealer;
        tools->sampler = sampler;
        // Deliberately unsorted, with one dot-prefixed family and one whose two names differ, so
        // the font list test can see filtering, sorting and both fields at once.
        tools->fonts = std::make_shared<StaticFontCatalog>(std::vector<FontFamily>{
            {".Hidden", ".Hidden"}, {"Abd", "Abd"}, {"abc", "abc-local"}, {"Zeta", "Zeta"}, {"Abb", "Abb"}});
        // Knows a single path; any other gives nullopt, the case the image info action has to turn
        // into an answer of its own.
        tools->imageInfo = [](const std::string& path) -> std::optional<Json> {
            if (path == "/pics/a.png") return Json{{"width", 2}, {"height", 3}};
            return std::nullopt;
        };
        tools->loop = &loop;
        // Both slots capture the fixture and read its members when they run, not when they are
        // assigned here.
        groups->desktopToolActions = [this](ActionRouter& r) { registerDesktopToolActions(r, tools); };
        groups->updateActions = [this](ActionRouter& r) { registerUpdateActions(r, hooks, loop); };
        services->moduleActions = moduleActionsRegistrar(groups);
    }

    // These members have initialisers because the constructor body already dereferences them. They
    // keep the concrete headless types, so a test can script or inspect the same objects that the
    // actions reach through `tools`.
    std::shared_ptr<HeadlessClipboard> clipboard = std::make_shared<HeadlessClipboard>();
    std::shared_ptr<RecordingFileRevealer> revealer = std::make_shared<RecordingFileRevealer>();
    std::shared_ptr<ScriptedColorSampler> sampler = std::make_shared<ScriptedColorSampler>();
    std::shared_ptr<DesktopToolServices> tools = std::make_shared<DesktopToolServices>();
    std::shared_ptr<ModuleActionGroups> groups = std::make_shared<ModuleActionGroups>();
    // Left default-constructed: the fixture's update actions run with no updater behind them.
    UpdateActionHooks hooks;
};

TEST(ModuleActionRegistry, RegistersTheSevenGroupsInOrder) {
    MainLoop loop(MainLoop::ClockMode::Virtual);
    auto tools = std::make_shared<DesktopToolServices>();
    tools->clipboard = std::make_shared<HeadlessClipboard>();
    tools->revealer = std::make_shared<RecordingFileRevealer>();
    tools->sampler = std::make_shared<ScriptedColorSampler>();
    tools->fonts = std::make_shared<StaticFontCatalog>(std::vector<FontFamily>{});
    tools->imageInfo = [](const std::string&) { return std::nullopt; };
    tools->loop = &loop;
    // Filled out of order: the registry, not the filling, fixes the order.
    ModuleActionGroups groups;
    groups.captureActions = standIn(kCapture);
    // The empty braces pass no updater hooks; registration has to work without them.
    groups.updateActions = [&loop](ActionRouter& r) { registerUpdateActions(r, {}, loop); };
    groups.desktopToolActions = [tools](ActionRouter& r) { registerDesktopToolActions(r, tools); };
    groups.recognitionActions = standIn(kOcr);
    groups.ratioActions = standIn(kRatio);
    groups.wallpaperActions = standIn(kWallpaper);
    groups.canvasAssetActions = standIn(kCanvas);
    ActionRouter router;
    registerAll(router, groups);
    std::vector<std::string> expected;
    // This sequence is the required order of the groups. The sizes add up as 6 + 6 + 2 + 4 + 5 + 7
    // + 18 = 48.
    for (const auto* group : {&kCanvas, &kWallpaper, &kRatio, &kOcr, &kTools, &kUpdate, &kCapture}) {
        expected.insert(expected.end(), group->begin(), group->end());
    }
    ASSERT_EQ(expected.size(), 48u);
    EXPECT_EQ(router.names(), expected);

    // Empty slots leave their names unregistered; a group missing a service is refused.
    ActionRouter partial;
    ModuleActionGroups onlyUpdate;
    onlyUpdate.updateActions = groups.updateActions;
    registerAll(partial, onlyUpdate);
    EXPECT_EQ(partial.names(), kUpdate);
    // Done last because the desktop tool slot above shares this same object; from here on, running
    // that slot would be refused as well.
    tools->fonts = nullptr;
    ActionRouter refused;
    EXPECT_THROW(registerDesktopToolActions(refused, tools), std::invalid_argument);
}

TEST_F(ModuleActionsTest, ArgumentErrors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"toolsCopyText", "toolsCopyText requires (text)"},
        {"toolsGetImageInfo", "toolsGetImageInfo requires (path)"},
        {"toolsShowItemInFolder", "toolsShowItemInFolder requires (path)"},
        {"appSetAutomaticUpdateEnabled", "appSetAutomaticUpdateEnabled requires (Bool)"},
    };
    for (const auto& [action, text] : cases) {
        // Three ways to be wrong: no argument, a number where text is needed, and null.
        for (const Json& args : {Json::array(), Json::array({42}), Json::array({nullptr})}) {
            // Numbers are a separate matter for the flag: 2 is refused below, while 0 and 1 are
            // accepted as false and true in UpdateActionsCallTheUpdaterOnTheMainLoop.
            if (action == "appSetAutomaticUpdateEnabled" && args == Json::array({42})) continue;
            EXPECT_EQ(errorText(call(action, args)), "invalid arguments: " + text) << action << args;
        }
    }
    // The text "true" is not converted to a flag.
    EXPECT_EQ(errorText(call("appSetAutomaticUpdateEnabled", {"true"})),
              "invalid arguments: appSetAutomaticUpdateEnabled requires (Bool)");
    EXPECT_EQ(errorText(call("appSetAutomaticUpdateEnabled", {2})),
              "invalid arguments: appSetAutomaticUpdateEnabled requires (Bool)");
    EXPECT_EQ(errorText(call("ocrRecognize")), "action 'unimplemented action: ocrRecognize' is not implemented")
        << "an empty slot";
}

TEST_F(ModuleActionsTest, UpdateActionsAndStubs) {
    EXPECT_EQ(value(call("appCheckUpdate")), Json({{"status", "checking"}})) << "without an updater";
    EXPECT_EQ(value(call("appSetAutomaticUpdateEnabled", {true})), Json(nullptr));
    // These five give a fixed answer and don't object to arguments they have no use for.
    for (const auto& [action, expected] : std::vector<std::pair<std::string, Json>>{{"appDownloadUpdate", nullptr},
                                                                                    {"appQuitAndInstall", nullptr},
                                                                                    {"appGetNewVersion", ""},
                                                                                    {"appIsUpdateDownloaded", false},
                                                                                    {"appSkipVersion", nullptr}}) {
        EXPECT_EQ(value(call(action, {"any", 1})), expected) << action;
    }
}

TEST(ModuleActionRegistry, UpdateActionsCallTheUpdaterOnTheMainLoop) {
    MainLoop loop(MainLoop::ClockMode::Virtual);
    ScopedMainLoop guard(loop);
    int checks = 0;
    std::vector<bool> automatic;
    ActionRouter router;
    registerUpdateActions(router, {[&] { ++checks; }, [&](bool on) { automatic.push_back(on); }}, loop);
    std::vector<ActionOutcome> outcomes;
    // Outcomes are appended as they arrive, so their position shows the order of answering.
    auto run = [&](const std::string& name, const Json& args) {
        router.call(name, args, {}, [&](ActionOutcome o) { outcomes.push_back(std::move(o)); });
    };
    run("appCheckUpdate", Json::array());
    // 0 and 1 count as flags too; the hook receives them as real booleans, in call order.
    for (const Json& v : {Json(true), Json(0), Json(1), Json(false)})
        run("appSetAutomaticUpdateEnabled", Json::array({v}));
    EXPECT_EQ(checks, 0) << "nothing runs before the main loop does";
    loop.runUntilIdle();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(automatic, (std::vector<bool>{true, false, true, false}));
    // One check plus four flag changes: each call answers exactly once.
    ASSERT_EQ(outcomes.size(), 5u);
    EXPECT_EQ(outcomes[0].value, Json({{"status", "checking"}}));
}

TEST_F(ModuleActionsTest, CopyTextShowItemAndImageInfo) {
    EXPECT_EQ(value(call("toolsCopyText", {"héllo\nworld"})), Json(true));
    EXPECT_EQ(clipboard->text(), "héllo\nworld");
    // A clipboard that refuses the write is reported as the value false, not as an action error.
    clipboard->setRefuseWrites(true);
    EXPECT_EQ(value(call("toolsCopyText", {"x"})), Json(false));

    // Spaces and shell characters must reach the revealer unchanged, as one path. A missing file
    // is handed on in the same way and also answers null.
    EXPECT_EQ(value(call("toolsShowItemInFolder", {"/pics/a b;$(rm -rf ~).png"})), Json(nullptr));
    EXPECT_EQ(value(call("toolsShowItemInFolder", {"/missing"})), Json(nullptr));
    EXPECT_EQ(revealer->revealed(), (std::vector<std::filesystem::path>{"/pics/a b;$(rm -rf ~).png", "/missing"}));

    EXPECT_EQ(value(call("toolsGetImageInfo", {"/pics/a.png"})), Json({{"width", 2}, {"height", 3}}));
    // An unreadable image gives an empty object rather than null or an error.
    EXPECT_EQ(value(call("toolsGetImageInfo", {"/pics/missing.png"})), Json::object());
}

TEST_F(ModuleActionsTest, PickColorAnswersOnceWithTheSampledColourOrNull) {
    // Channels are scaled by 255, rounded and clamped: 0.5 gives 127.5 and so 80, 0.498 gives
    // 126.99 and so 7f, 0.0019 gives 0.48 and so 00, while -0.2 and 1.3 end at 00 and ff.
    EXPECT_EQ(sampledColorText({1, 0, 0}), "#ff0000");
    EXPECT_EQ(sampledColorText({0.5, 0.5, 0.5}), "#808080");
    EXPECT_EQ(sampledColorText({0.498, 0, 1}), "#7f00ff");
    EXPECT_EQ(sampledColorText({-0.2, 1.3, 0.0019}), "#00ff00");

    struct Case {
        std::optional<SampledColor> color;
        Json expected;
    };
    const std::vector<Case> cases = {
        {SampledColor{1, 0, 0}, "#ff0000"}, {SampledColor{0.5, 0.5, 0.5}, "#808080"}, {std::nullopt, nullptr}};
    for (size_t i = 0; i < cases.size(); ++i) {
        // Uses `start` because the answer is still open when it returns; it arrives only once the
        // sampler is told to answer.
        auto pick = start("toolsPickColor");
        EXPECT_FALSE(pick->has_value()) << "the call waits for the user";
        // The index picks the sampler's i-th start, which matches the loop because each round
        // starts exactly one pick.
        sampler->answer(i, cases[i].color);
        ASSERT_TRUE(pick->has_value());
        EXPECT_EQ(value(**pick), cases[i].expected);
        // A sampler calling back twice changes nothing.
        sampler->answer(i, SampledColor{0, 0, 1});
        EXPECT_EQ(value(**pick), cases[i].expected);
    }
    sampler->setRefuseStart(true);
    EXPECT_EQ(value(call("toolsPickColor")), Json(nullptr));
    // Three picks from the loop plus the refused one: a refused start is counted too.
    EXPECT_EQ(sampler->starts(), 4);
}

TEST_F(ModuleActionsTest, FontListDropsHiddenFamiliesAndSortsWithoutCase) {
    // Ignoring case puts abc between Abb and Abd; a plain byte comparison would move it behind
    // Zeta.
    EXPECT_EQ(value(call("toolsGetFontList")), Json::parse(R"([
        {"name": "Abb", "display_name": "Abb"},
        {"name": "abc", "display_name": "abc-local"},
        {"name": "Abd", "display_name": "Abd"},
        {"name": "Zeta", "display_name": "Zeta"}])"));
}

}  // namespace
}  // namespace qiro
