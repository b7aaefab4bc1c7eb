/*
 * Tests presets: named copies of a task's content and images that can be applied to other tasks. A
 * preset is a folder with data.json and images, while the order, the default and the list of
 * seeded built-ins are stored apart from the folders, so tests of a change look at both sides.
 * Failures are forced by making a chosen file call fail. Most of the service is called directly;
 * the action test goes through the router and has to wait for the preset queue.
 */
#include "LibraryFixture.h"

#include "bridge/ActionError.h"
#include "library/BuiltinPresets.h"
#include "library/LibraryActions.h"
#include "support/LogCapture.h"

#include <cerrno>

namespace qiro::test {

namespace {

// Gives the text of the ActionError that the body throws, or an empty string when it returns
// normally. Other exceptions pass through and fail the test.
std::string runtimeMessage(const std::function<void()>& body) {
    try {
        body();
    } catch (const ActionError& e) {
        return e.description();
    }
    return "";
}

// Task1 is the source for presets: a base image and a rectangle with an id, a crop and a nested
// images folder. The tests below rely on which of these reach a preset.
struct PresetHarness : LibraryHarness {
    PresetHarness() {
        task("task1", Json::object(),
             {{"canvas_configs", {{"bg_type", "wallpaper"}, {"bg_id", "wp_1"}}},
              {"mark_items", Json::array({{{"type", "base_image"}, {"id", "b"}}, {{"type", "rect"}, {"id", "r1"}}})},
              {"crop_configs", {{"width", 5}}}});
        writeText(captures() / "task1" / "images" / "sticker.png", "png");
        writeText(captures() / "task1" / "images" / "sub" / "deep.png", "deep");
    }
    // Reads the stored list as it is, without the merge with the folders that presetOrder() does.
    // A missing list and an empty one look the same.
    std::vector<std::string> order() const {
        return presets->storedStrings("order").value_or(std::vector<std::string>{});
    }
    // The check comes first because a directory iterator throws on a missing folder, and the sort
    // is needed because its order is unspecified.
    std::vector<std::string> folders() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(presetsDir())) return names;
        for (const auto& e : std::filesystem::directory_iterator(presetsDir())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST(PresetNames, Rules) {
    for (const char* ok : {"CON1", "COM10", "con.json", ".config", "CONSOLE", " blank", "日本"}) {
        EXPECT_TRUE(PresetService::isValidName(ok)) << ok;
    }
    // Only the first bad character is named, so x?y*z reports the question mark. The entry with a
    // zero byte needs explicit lengths, since a C string would end there: 33 characters of text
    // plus the byte make 34.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"", "Name is empty!"},
        {".", "Name is not allowed: ."},
        {"..", "Name is not allowed: .."},
        {"con", "Name is a reserved system name: con"},
        {"Com1", "Name is a reserved system name: Com1"},
        {"lpt9", "Name is a reserved system name: lpt9"},
        {"a/b", "Name contains invalid character: /"},
        {"x?y*z", "Name contains invalid character: ?"},
        {std::string("a\0b", 3), std::string("Name contains invalid character: \0", 34)},
    };
    for (const auto& [name, message] : refused) {
        EXPECT_EQ(runtimeMessage([&, name = name] { PresetService::validateName(name); }), message) << name;
    }
}

TEST(PresetStore, CreateCopiesContentImagesAndOrder) {
    PresetHarness h;
    h.presets->createPreset("task1", "mine");
    const Json doc = readJsonFile(h.presetsDir() / "mine" / "data.json");
    EXPECT_EQ(doc["name"], "mine");
    // Of the two items only the rectangle is taken over, and crop_configs is left out as a whole.
    EXPECT_EQ(doc["data"]["mark_items"], Json::array({{{"type", "rect"}, {"id", "r1"}}}));
    EXPECT_FALSE(doc["data"].contains("crop_configs"));
    EXPECT_EQ(*readWholeFile(h.presetsDir() / "mine" / "images" / "sub" / "deep.png"), "deep");
    EXPECT_EQ(h.order(), std::vector<std::string>{"mine"});
    EXPECT_EQ(runtimeMessage([&] { h.presets->createPreset("task1", "mine"); }), "Name \"mine\" already exists!");
    EXPECT_EQ(h.order(), std::vector<std::string>{"mine"});
    EXPECT_EQ(runtimeMessage([&] { h.presets->createPreset("nothing", "other"); }), "Data not found!");
}

TEST(PresetStore, CreateFailingAtEachStepLeavesNothing) {
    struct Step {
        FileCall kind;
        int n;  // the n-th call of that kind during the create
        const char* prefix;
    };
    // The two copies are sticker.png and sub/deep.png, in whichever order the listing gives them.
    // When the second one fails the first is already in place, so the cleanup has to remove a
    // folder that is not empty.
    const std::vector<Step> steps{
        {FileCall::createFolder, 1, "Create directory failed: "},  // presets folder
        {FileCall::createFolder, 2, "Create directory failed: "},  // the preset's folder
        {FileCall::writeAtomically, 1, "Write file failed: "},
        {FileCall::createFolder, 3, "Asset copy failed: "},  // images folder
        {FileCall::list, 1, "Asset copy failed: "},
        {FileCall::copyFile, 1, "Asset copy failed: "},
        {FileCall::copyFile, 2, "Asset copy failed: "},
    };
    for (const auto& step : steps) {
        PresetHarness h;
        // The harness itself may already have made calls of this kind, so n counts on from the
        // present number.
        h.files->failCall(step.kind, h.files->calls(step.kind) + step.n, EIO);
        const auto message = runtimeMessage([&] { h.presets->createPreset("task1", "mine"); });
        EXPECT_EQ(message.rfind(step.prefix, 0), 0u) << message;
        EXPECT_TRUE(h.folders().empty()) << message;
        EXPECT_TRUE(h.order().empty()) << message;
    }
}

TEST(PresetStore, OrderMergesStoredNamesWithTheListing) {
    PresetHarness h;
    for (const char* n : {"c", "a", "b"}) std::filesystem::create_directories(h.presetsDir() / n);
    writeText(h.presetsDir() / "file", "x");
    std::filesystem::create_directories(h.presetsDir() / ".hidden");
    // Stored b, x, a, b must begin the result as b, a: x has no folder and the second b is a
    // repeat. Only these two places are compared; the order of the names after them is left open.
    h.presets->store("order", Json::array({"b", "x", "a", "b"}));
    auto order = h.presets->presetOrder();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 2), (std::vector<std::string>{"b", "a"}));
}

TEST(PresetStore, AFolderNotNamedInUtf8OrADeepDocumentCostsOnlyItsOwnPreset) {
    PresetHarness h;
    LogCapture logs;
    // Arrays nested 100000 deep are valid JSON, but a parser that recurses per level could exhaust
    // the stack; the preset has to be dropped instead.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    writeText(h.presetsDir() / "good" / "data.json", R"({"title": "Good", "data": {}})");
    writeText(h.presetsDir() / "\xff\xfe" / "data.json", R"({"title": "Bytes", "data": {}})");
    writeText(h.presetsDir() / "deep" / "data.json", R"({"title": )" + deep + R"(, "data": {}})");
    const Json list = h.presets->presetInfoList();
    // The replace handler matters when the check fails: a strict dump throws on bytes that are not
    // UTF-8 and would hide the list.
    ASSERT_EQ(list.size(), 1u) << list.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(list[0]["id"], "good");
    EXPECT_TRUE(toPageText(list));
    EXPECT_EQ(h.presets->readPresetData("deep"), std::nullopt);
    EXPECT_TRUE(logs.contains(
        "[WARN][Preset] preset folder skipped, its name is not UTF-8 folder=\"\xef\xbf\xbd\xef\xbf\xbd\""));
}

TEST(PresetStore, RenamesKeepOrderAndDefaultAndNeverReplace) {
    PresetHarness h;
    for (const char* n : {"a", "b", "c"}) h.presets->createPreset("task1", n);
    h.presets->store("order", Json::array({"a", "b", "c"}));
    h.presets->store("default", "b");

    // Strict rename onto an existing preset, or with a failing move: nothing changes.
    EXPECT_EQ(runtimeMessage([&] { h.presets->renamePreset("b", "c"); }), "Name \"c\" already exists!");
    h.files->failCall(FileCall::move, h.files->calls(FileCall::move) + 1, EIO);
    EXPECT_EQ(runtimeMessage([&] { h.presets->renamePreset("b", "x"); }).rfind("Move failed: ", 0), 0u);
    EXPECT_EQ(h.order(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(h.presets->defaultPresetName(), "b");
    EXPECT_EQ(runtimeMessage([&] { h.presets->renamePreset("zz", "x"); }), "Name \"zz\" not exists!");

    // Lenient rename onto an existing preset, or with a failing move: both presets, order and default stay.
    h.events->clear();
    h.presets->movePreset("b", "c");
    h.files->failCall(FileCall::move, h.files->calls(FileCall::move) + 1, EIO);
    h.presets->movePreset("b", "y");
    EXPECT_EQ(h.folders(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(h.order(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(h.presets->defaultPresetName(), "b");
    // Two events for two calls that changed nothing: the lenient rename announces itself even when
    // it fails.
    EXPECT_EQ(h.events_named("presets_updated").size(), 2u);

    // A working lenient rename keeps the place and the default.
    h.presets->movePreset("b", "B2");
    // Had the stored b not been replaced, B2 would be merged in as an unstored folder after a and
    // c.
    EXPECT_EQ(h.presets->presetOrder(), (std::vector<std::string>{"a", "B2", "c"}));
    EXPECT_EQ(h.presets->defaultPresetName(), "B2");
    // A working strict rename carries every order entry and the default.
    h.presets->store("order", Json::array({"B2", "a", "B2"}));
    h.presets->renamePreset("B2", "b3");
    // Both entries change, the repeat stays and c is not added: the stored list is edited, not
    // rebuilt from the folders.
    EXPECT_EQ(h.order(), (std::vector<std::string>{"b3", "a", "b3"}));
    EXPECT_EQ(h.presets->defaultPresetName(), "b3");
}

TEST(PresetApply, MergesItemsReplacesObjectsAndCopiesImagesWithoutFollowingLinks) {
    PresetHarness h;
    h.presets->createPreset("task1", "mine");
    // Differs from the image in task1, so the later read proves that the content came from the
    // preset.
    writeText(h.presetsDir() / "mine" / "images" / "sub" / "deep.png", "preset");
    // The task's images hold a link where the preset has a folder, and a link where it has a file.
    h.task("task2", Json::object(),
           {{"canvas_configs", {{"bg_type", "color"}, {"extra", 1}}},
            {"mark_items",
             Json::array({{{"id", "r1"}, {"type", "text"}}, {{"id", "t2"}}, {{"id", "t2"}}, {{"type", "x"}}})}});
    const auto outside = h.dir / "outside";
    std::filesystem::create_directories(outside);
    writeText(outside / "sticker.png", "outside");
    std::filesystem::create_directories(h.captures() / "task2" / "images");
    std::filesystem::create_directory_symlink(outside, h.captures() / "task2" / "images" / "sub");
    std::filesystem::create_symlink(outside / "sticker.png", h.captures() / "task2" / "images" / "sticker.png");

    const auto doc = h.history->readData("task2");
    const Json result = h.presets->applyPreset(h.captures() / "task2", *doc, "mine");
    // The object is replaced as a whole, so the task's extra key is gone.
    EXPECT_EQ(result["canvas_configs"], (Json{{"bg_type", "wallpaper"}, {"bg_id", "wp_1"}}));
    // The task's items win: its text r1 keeps out the preset's rectangle r1, the second t2 is
    // dropped as a repeat, and the item without an id is kept because there is nothing to compare.
    EXPECT_EQ(result["mark_items"], Json::array({{{"id", "r1"}, {"type", "text"}}, {{"id", "t2"}}, {{"type", "x"}}}));
    // Writing through either link would change files outside the task. The links give way to a
    // real folder and a real file, so the outside text stays and the preset's content is found
    // under the task.
    EXPECT_EQ(*readWholeFile(outside / "sticker.png"), "outside");
    EXPECT_FALSE(std::filesystem::exists(outside / "deep.png"));
    EXPECT_EQ(*readWholeFile(h.captures() / "task2" / "images" / "sub" / "deep.png"), "preset");
    EXPECT_EQ(*readWholeFile(h.captures() / "task2" / "images" / "sticker.png"), "png");

    // Neither has items: an empty list; a missing preset: the document unchanged.
    const Json bare{{"k", 1}};
    EXPECT_EQ(h.presets->applyPreset(h.captures() / "task2", bare, "absent"), bare);
    writeText(h.presetsDir() / "empty" / "data.json", R"({"data": {"watermark": 1}})");
    EXPECT_EQ(h.presets->applyPreset(h.captures() / "task2", bare, "empty"),
              (Json{{"k", 1}, {"watermark", 1}, {"mark_items", Json::array()}}));
}

TEST(PresetApply, StoredDefaultThatBreaksTheRulesIsUnused) {
    PresetHarness h;
    LogCapture logs;
    // store() takes the value without checking it, so the rules are applied on reading. An
    // unusable name reads as nothing at all, while a stored empty string stays an empty string.
    h.presets->store("default", "../x");
    EXPECT_EQ(h.presets->defaultPresetName(), std::nullopt);
    EXPECT_TRUE(logs.containsSubstring("[WARN][Preset] ignoring a stored default preset"));
    h.presets->store("default", "");
    EXPECT_EQ(h.presets->defaultPresetName(), "");
}

TEST(PresetActions, UpdateInfoApplyAndArgumentChecks) {
    PresetHarness h;
    ActionRouter router;
    registerPresetActions(router, h.presets, h.history);
    // The outcome may come from the preset queue. The sync waits until that queue has worked off
    // the call, so the callback has filled the local out before it is read and before it goes out
    // of scope.
    auto call = [&](const std::string& name, const Json& args) {
        std::optional<ActionOutcome> out;
        router.call(name, args, {}, [&](ActionOutcome o) { out = std::move(o); });
        h.presets->queue().sync([] {});
        return *out;
    };
    auto error = [&](const std::string& name, const Json& args) {
        auto o = call(name, args);
        return o.error ? o.error->description() : std::string();
    };
    EXPECT_EQ(error("presetUpdateInfo", Json::array({"../task1", {{"name", "n"}, {"action", "new"}}})),
              "invalid arguments: presetUpdateInfo requires (taskId, payload)");
    EXPECT_EQ(error("presetUpdateInfo", Json::array({"task1", {{"name", ""}}})), "Name is empty!");
    EXPECT_EQ(error("presetGetItem", Json::array({""})), "Name is empty!");
    EXPECT_TRUE(h.events_named("presets_updated").empty());

    EXPECT_EQ(
        error("presetUpdateInfo", Json::array({"task1", {{"name", "p"}, {"action", "new"}, {"is_default", true}}})),
        "");
    EXPECT_EQ(h.events_named("presets_updated").size(), 1u);
    EXPECT_EQ(h.presets->defaultPresetName(), "p");
    EXPECT_EQ(error("presetUpdateInfo", Json::array({"task1", {{"name", "p"}, {"action", "new"}}})),
              "Name \"p\" already exists!");
    EXPECT_EQ(h.events_named("presets_updated").size(), 1u);
    // Renaming the default without is_default leaves no default.
    EXPECT_EQ(error("presetUpdateInfo", Json::array({"task1", {{"name", "q"}, {"old_name", "p"}}})), "");
    EXPECT_EQ(h.presets->defaultPresetName(), "");
    EXPECT_EQ(h.order(), std::vector<std::string>{"q"});

    // Preset q was made from task1 itself, so its r1 meets the same id there and the two items
    // stay two.
    const auto applied = call("presetApply", Json::array({"task1", "q"}));
    ASSERT_TRUE(applied.ok());
    EXPECT_EQ((*applied.value)["mark_items"].size(), 2u);  // ids not duplicated
    const auto noTask = call("presetApply", Json::array({"nothing", "q"}));
    EXPECT_TRUE(noTask.ok());
    EXPECT_FALSE(noTask.value.has_value());  // null for the page
    // An id that is not one path component names no task either; the empty one included.
    for (const std::string id : {"", ".", "..", "a/b", "../task1"}) {
        const auto notATask = call("presetApply", Json::array({id, "q"}));
        EXPECT_TRUE(notATask.ok()) << id;
        EXPECT_FALSE(notATask.value.has_value()) << id;
    }
    const auto noPreset = call("presetGetItem", Json::array({"absent"}));
    EXPECT_TRUE(noPreset.ok());
    EXPECT_FALSE(noPreset.value.has_value());
    // The list with a number in it is accepted, yet the order then reads as empty and not as q
    // alone.
    EXPECT_EQ(call("presetSetOrder", Json::array({Json::array({"q", 1})})).ok(), true);
    EXPECT_TRUE(h.order().empty());
}

TEST(BuiltinPresets, SeedsOnceWithLocalizedNamesAndOrder) {
    PresetHarness h;
    LogCapture logs;
    const auto resources = h.dir / "res";
    writeText(resources / "none.json", R"({"data": {}, "title": "Simple"})");
    BuiltinPresetSeeder seeder(h.presets, resources);
    std::filesystem::create_directories(h.presetsDir() / "b");
    std::filesystem::create_directories(h.presetsDir() / "A");
    const std::map<std::string, std::string> names{{"demo", "Demo Presets"}, {"none", "Simple Presets"}};
    seeder.seedBuiltinPresets(names);
    EXPECT_TRUE(logs.contains("[WARN][BuiltinPreset] missing or invalid bundle resource for demo"));
    EXPECT_EQ(*readWholeFile(h.presetsDir() / "Simple Presets" / "data.json"), R"({"data": {}, "title": "Simple"})");
    EXPECT_EQ(h.presets->storedStrings("added_builtin_names"), std::vector<std::string>{"none"});
    // Demo Presets has its place although its resource was missing, so it will stand first once a
    // later start adds it. The folders that were there before follow the built-ins.
    EXPECT_EQ(h.order(), (std::vector<std::string>{"Demo Presets", "Simple Presets", "A", "b"}));
    EXPECT_EQ(h.events_named("presets_updated").size(), 1u);

    // Next start: demo is tried again and recorded; the order with entries stays.
    writeText(resources / "demo.json", "{}");
    seeder.seedBuiltinPresets(names);
    EXPECT_EQ(h.presets->storedStrings("added_builtin_names"), (std::vector<std::string>{"none", "demo"}));
    EXPECT_EQ(h.order(), (std::vector<std::string>{"Demo Presets", "Simple Presets", "A", "b"}));
    // Both recorded: nothing at all, even with the folders gone.
    std::filesystem::remove_all(h.presetsDir());
    // The record decides, not the folders: built-ins whose folders were removed do not come back.
    seeder.seedBuiltinPresets(names);
    EXPECT_FALSE(std::filesystem::exists(h.presetsDir()));

    // A translation that breaks the name rules falls back to the built-in's own name, and so does
    // the text builtin_presets_demo.
    EXPECT_EQ(BuiltinPresetSeeder::localizedBuiltinPresetName("demo", "a/b"), "demo");
    EXPECT_EQ(BuiltinPresetSeeder::localizedBuiltinPresetName("demo", "builtin_presets_demo"), "demo");
    EXPECT_EQ(BuiltinPresetSeeder::localizedBuiltinPresetName("demo", "演示预设"), "演示预设");
}

TEST(BuiltinPresets, ShippedResourcesParse) {
    // Reads the real files from the source tree, whose path the build has to define.
    for (const char* name : {"demo", "none"}) {
        const auto text = readWholeFile(std::filesystem::path(QIRO_SOURCE_DIR) / "resources" / "builtin_presets" /
                                        (std::string(name) + ".json"));
        ASSERT_TRUE(text) << name;
        const auto doc = parseJson(*text);
        ASSERT_TRUE(doc && doc->is_object()) << name;
        EXPECT_TRUE((*doc)["data"].is_object()) << name;
    }
}

}  // namespace qiro::test
