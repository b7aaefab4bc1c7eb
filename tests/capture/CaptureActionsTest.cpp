/*
 * Calls the capture actions by name through an ActionRouter and checks their Json answers, files,
 * log lines and events. ActionsHarness hands the fakes and stores of ExportHarness to the action
 * services, so a change made on the harness is what the next action sees. Its call method routes
 * one action and drives the loop until the answer arrives, and value unwraps a successful answer.
 * Failures take several forms that pages can tell apart: a null answer, an object with a code or
 * error, or an ActionError. One test uses NullCaptureLibrary directly, without the router.
 */
#include "capture/CaptureActions.h"

#include "capture/ExportFixture.h"
#include "capture/ScreenCapturePermission.h"
#include "platform/headless/HeadlessScreenCaptureAccess.h"
#include "support/ImageLayerFixtures.h"

#include <sys/stat.h>

namespace qiro::test {
namespace {

namespace fs = std::filesystem;

// The session callbacks capture this and the services hold the address of the harness's loop, so
// the harness must stay where it is and outlive any use of the router or services.
struct ActionsHarness : ExportHarness {
    std::shared_ptr<HeadlessScreenCaptureAccess> access = std::make_shared<HeadlessScreenCaptureAccess>();
    std::shared_ptr<CaptureActionServices> services = std::make_shared<CaptureActionServices>();
    // Holds type, mute and hidden in the order in which the session callback receives them.
    std::vector<std::tuple<CaptureType, bool, bool>> sessionStarts;
    std::vector<uint32_t> displayRequests;
    ActionRouter router;

    // With false, both session callbacks stay empty, which lets a test see how a selection capture
    // answers when nothing can run it.
    explicit ActionsHarness(bool withSessions = true) {
        services->settings = settings;
        services->paths = paths;
        services->library = library;
        services->service = service;
        services->permission = std::make_shared<ScreenCapturePermission>(access);
        services->clipboard = captureClipboard;
        services->encoder = encoder;
        services->pipeline = pipeline;
        services->buttons = buttons;
        services->screens = headlessScreens;
        services->events = events;
        services->reporter = reporter;
        services->loop = &loop;
        if (withSessions) {
            services->sessions.start = [this](CaptureType type, bool mute, bool hidden,
                                              std::function<void(Json)> done) {
                sessionStarts.emplace_back(type, mute, hidden);
                // Answers before start returns. The member "extra" is there to show that the
                // action passes the session's answer on unchanged instead of rebuilding it.
                done(Json{{"success", true}, {"just_copy", false}, {"extra", 1}});
            };
            services->sessions.getDisplayImage = [this](uint32_t id,
                                                        std::function<void(std::optional<Json>)> completion) {
                // The request must arrive on the loop's main thread; the check sits here because
                // the caller sees only the answer.
                EXPECT_TRUE(loop.isMainThread());
                displayRequests.push_back(id);
                completion(Json{{"display_id", id}});
            };
        }
        registerCaptureActions(router, services);
    }

    // Calls the action and runs the loop (and a preview's time-out) until it answers.
    ActionOutcome call(const std::string& name, Json args) {
        // Shared with the callback, so an answer that comes after call has given up does not write
        // to a dead local.
        auto outcome = std::make_shared<std::optional<ActionOutcome>>();
        router.call(name, args, ActionContext{}, [outcome](ActionOutcome o) { *outcome = std::move(o); });
        // An action that answers at once skips this loop. Otherwise up to four rounds each move
        // the loop's clock by 6.2 seconds, 24.8 in all, and then give it up to 2000 ms more to
        // deliver the answer.
        for (int i = 0; i < 4 && !*outcome; ++i) {
            loop.runUntilIdle();
            loop.advance(seconds(6.2));
            runUntil(
                loop, [&] { return outcome->has_value(); }, std::chrono::milliseconds(2000));
        }
        EXPECT_TRUE(*outcome) << name;
        // Without an answer the check above has already failed the test; the stand-by outcome lets
        // it go on to report instead of reading an empty optional.
        return outcome->value_or(ActionOutcome::success(Json("no answer")));
    }
    // For actions expected to succeed: an ActionError fails the test here. An outcome without a
    // value becomes null, so an is_null check on the result accepts both a null value and no
    // value.
    Json value(const std::string& name, Json args) {
        auto o = call(name, std::move(args));
        EXPECT_TRUE(o.ok()) << name << ": " << (o.error ? o.error->description() : "");
        return o.value.value_or(Json(nullptr));
    }

    // Every file below the base folder with its size, to show that nothing changed.
    std::map<std::string, uintmax_t> tree() const {
        std::map<std::string, uintmax_t> out;
        for (auto& e : fs::recursive_directory_iterator(dir.path())) {
            // Folders are listed with size 0, so a newly made empty folder also changes the map. A
            // file rewritten with the same length does not.
            out[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
        }
        return out;
    }

    // Every byte, alpha included, is 90; the tests use only the picture's dimensions.
    std::string png(int w, int h) const {
        Image image;
        image.width = w;
        image.height = h;
        image.rgba.assign(image.byteCount(), 90);
        return *codec->encodePng(image);
    }
};

TEST(CaptureActions, RegisteredInCatalogueOrder) {
    ActionsHarness h;
    EXPECT_EQ(h.router.names(), captureActionNames());
    // The comparison above would still pass if a name vanished from both the catalogue and the
    // registration; the fixed count catches that.
    EXPECT_EQ(captureActionNames().size(), 18u);
}

TEST(CaptureActions, CaptureOptionsAndAnswerShapes) {
    ActionsHarness h;
    h.headlessInput->setMouseLocation({10, 10});
    // Plays the capture process: it writes a 30 by 20 PNG to the last launch argument, which is
    // where the action expects its output file.
    h.scripted->setDefault(
        {std::nullopt, [&h](const ProcessSpec& spec) { writeWholeFile(spec.arguments.back(), h.png(30, 20)); }});

    // Type names compare by exact case, and an unknown one is reported inside a successful answer,
    // not as an ActionError.
    EXPECT_EQ(h.value("capture", Json::array({Json{{"type", "Screen"}}})),
              (Json{{"success", false}, {"code", "unknown_type"}, {"message", "unknown capture type Screen"}}));

    // No argument: a screen capture, muted only when the sound setting is off.
    h.settings->set("play_sound_when_capture", false);
    Json screen = h.value("capture", Json::array());
    ASSERT_EQ(screen["success"], true) << screen.dump();
    const Json base = screen["data"]["base_image"];
    EXPECT_EQ(base["filename"], "capture.png");
    EXPECT_EQ(base["filepath"],
              (h.dataDir() / "captures" / screen["data"]["task_id"].get<std::string>() / "capture.png").string());
    EXPECT_EQ(base["info"]["width"], 30);
    EXPECT_TRUE(base["info"].contains("scale_factor"));
    // The flags are read from the latest launch: "-x" stands for muted and "-C" for keeping the
    // cursor.
    const auto args = h.scripted->launches().back().arguments;
    EXPECT_NE(std::find(args.begin(), args.end(), "-x"), args.end());
    EXPECT_EQ(std::find(args.begin(), args.end(), "-C"), args.end());

    // Options override the settings; a wrong-typed member counts as missing.
    h.value("capture", Json::array({Json{{"type", "screen"}, {"mute", 0}, {"keep_cursor", true}}}));
    const auto args2 = h.scripted->launches().back().arguments;
    EXPECT_EQ(std::find(args2.begin(), args2.end(), "-x"), args2.end());
    EXPECT_NE(std::find(args2.begin(), args2.end(), "-C"), args2.end());

    Json window = h.value("capture", Json::array({Json{{"type", "window"}}}));
    ASSERT_EQ(window["success"], true);
    // A window capture leaves scale_factor out of its info, while the screen capture above has it.
    EXPECT_FALSE(window["data"]["base_image"]["info"].contains("scale_factor"));

    // A cancelled window run: no code; a failed screen run: capture_failed with a message.
    h.scripted->setDefault({});
    // Both calls meet the same process that writes no file; the capture type alone decides whether
    // that counts as a cancel or as a failure.
    EXPECT_EQ(h.value("capture", Json::array({Json{{"type", "window"}}})), (Json{{"success", false}}));
    Json failed = h.value("capture", Json::array({Json{{"type", "screen"}}}));
    EXPECT_EQ(failed["code"], "capture_failed");
    EXPECT_TRUE(failed["message"].is_string());

    // Selection sessions get type, mute and hidden_before_capture, and their answer is passed through.
    EXPECT_EQ(h.value("capture",
                      Json::array({Json{{"type", "all_in_one"}, {"hidden_before_capture", true}, {"mute", "yes"}}})),
              (Json{{"success", true}, {"just_copy", false}, {"extra", 1}}));
    // A count of one also shows that the screen and window captures before it did not go through
    // the session callback.
    ASSERT_EQ(h.sessionStarts.size(), 1u);
    EXPECT_EQ(h.sessionStarts[0], std::make_tuple(CaptureType::allInOne, true, true));

    // Turned off near the end because the flag stays off for later calls on this harness.
    h.access->granted = false;
    EXPECT_EQ(h.value("capture", Json::array({Json{{"type", "area"}}})),
              (Json{{"success", false},
                    {"code", "screen_capture_permission_denied"},
                    {"message", "screen capture permission denied"}}));
    EXPECT_EQ(h.value("captureCheckScreenCapturePermission", Json::array()), false);

    ActionsHarness none(false);
    // The empty start callback has to be noticed before it is called, since calling an empty
    // std::function throws; the page gets a capture_failed answer instead.
    EXPECT_EQ(none.value("capture", Json::array({Json{{"type", "area"}}}))["code"], "capture_failed");
}

// An id may be a JSON number or a decimal string with an optional plus sign, but it must be whole
// and fit uint32_t. So 12.0 and "+12" give 12, while 12.5, true and "1 2" are refused.
TEST(CaptureActions, DisplayImageTakesWholeNumbersOnly) {
    ActionsHarness h;
    struct Row {
        Json args;
        std::optional<uint32_t> id;
    };
    // The upper edge is 4294967295, and one more is refused. A value such as 1e20 needs its range
    // checked before conversion, because converting an out-of-range double to an integer is
    // undefined in C++.
    const Row rows[] = {
        {Json::array({12}), 12},
        {Json::array({"12"}), 12},
        {Json::array({"+12"}), 12},
        {Json::array({12.0}), 12},
        {Json::array({4294967295u}), 4294967295u},
        {Json::array({"4294967295"}), 4294967295u},
        {Json::array({"abc"}), std::nullopt},
        {Json::array({"-1.5"}), std::nullopt},
        {Json::array({-1}), std::nullopt},
        {Json::array({12.5}), std::nullopt},
        {Json::array({1e20}), std::nullopt},
        {Json::array({"99999999999"}), std::nullopt},
        {Json::array({"4294967296"}), std::nullopt},
        {Json::array({"+"}), std::nullopt},
        {Json::array({"1 2"}), std::nullopt},
        {Json::array({true}), std::nullopt},
        {Json::array(), std::nullopt},
    };
    for (const auto& row : rows) {
        // The rows share one harness, so requests of the row before must be dropped first.
        h.displayRequests.clear();
        const Json answer = h.value("captureGetDisplayImage", row.args);
        if (row.id) {
            EXPECT_EQ(answer, (Json{{"display_id", *row.id}})) << row.args.dump();
            EXPECT_EQ(h.displayRequests, std::vector<uint32_t>{*row.id});
        } else {
            EXPECT_TRUE(answer.is_null()) << row.args.dump();
            // A refused id must answer null without reaching the session callback at all.
            EXPECT_TRUE(h.displayRequests.empty()) << row.args.dump();
        }
    }
}

TEST(CaptureActions, TaskInfoWithoutDataJson) {
    ActionsHarness h;
    h.makeTask("t", Json::object(), std::nullopt);
    const Json info = h.value("captureGetTaskInfo", Json::array({"t"}));
    EXPECT_EQ(info["task_id"], "t");
    // With no data.json to give a ratio, both the task's scale factor and the image's pixel ratio
    // fall back to 1.0, and the sizes come from the 4 by 2 image itself.
    EXPECT_EQ(info["scale_factor"], 1.0);
    EXPECT_EQ(info["base_image"]["pixel_ratio"], 1.0);
    EXPECT_EQ(info["base_image"]["meta_info"]["width"], 4);
    // The output-size rule from the image's size.
    EXPECT_EQ(info["width"], 4);
    EXPECT_EQ(info["height"], 2);

    // A base image name that is not one component gets no meta_info; no size at all gives 0.
    writeWholeFile(h.taskDir("t") / "data.json", Json{{"base_image", {{"filename", "../t/capture.png"}}}}.dump());
    // The name "../t/capture.png" would lead back to the task's real image. Missing meta_info
    // therefore shows that the name itself was refused, not that the file was absent.
    const Json other = h.value("captureGetTaskInfo", Json::array({"t"}));
    EXPECT_FALSE(other["base_image"].contains("meta_info"));
    EXPECT_EQ(other["width"], 0);
    EXPECT_EQ(other["height"], 0);
}

TEST(CaptureActions, ADeeplyNestedTaskDocumentReadsAsBroken) {
    ActionsHarness h;
    // Well-formed JSON, 100000 arrays deep. A reader that recursed without a limit could run out
    // of stack here, so the depth must be bounded while reading.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    h.makeTask("t", std::nullopt, std::nullopt);
    writeWholeFile(h.taskDir("t") / "meta.json", R"({"x": )" + deep + "}");
    writeWholeFile(h.taskDir("t") / "data.json", R"({"base_image": )" + deep + "}");
    // Too deep a document answers null, the same as a missing one, and raises no ActionError.
    EXPECT_TRUE(h.value("captureGetData", Json::array({"t"})).is_null());
    EXPECT_TRUE(h.value("captureGetMetaInfo", Json::array({"t"})).is_null());
    // As without data.json.
    const Json info = h.value("captureGetTaskInfo", Json::array({"t"}));
    EXPECT_EQ(info["task_id"], "t");
    // The broken documents do not spoil the task information: the size still comes from the image
    // file.
    EXPECT_EQ(info["base_image"]["meta_info"]["width"], 4);
    EXPECT_EQ(info["width"], 4);
}

TEST(CaptureActions, TaskDocumentsOfUpTo512LevelsAreReadAndAnUnreadableOneIsKeptBesideTheSave) {
    ActionsHarness h;
    h.makeTask("t", Json::object(), std::nullopt);
    // Gives nested empty arrays, so arrays(2) is "[[]]" and counts as two levels.
    auto arrays = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The document object and 511 levels inside it: as every earlier build read it.
    writeWholeFile(h.taskDir("t") / "data.json", R"({"mark_items": )" + arrays(511) + "}");
    // The object is one level and the arrays add 511, which makes exactly 512, the deepest
    // document that is still read.
    const Json deepest = h.value("captureGetData", Json::array({"t"}));
    ASSERT_TRUE(deepest.is_object());
    EXPECT_FALSE(nestsDeeperThan(deepest, 512));
    // A document at the limit must also survive a save; otherwise a page could read a task that it
    // cannot store again.
    EXPECT_TRUE(h.value("captureSaveData", Json::array({"t", deepest})).is_null());
    EXPECT_EQ(h.value("captureGetData", Json::array({"t"})).at("mark_items"), deepest.at("mark_items"));

    // One array more makes 513 levels, which is past the limit.
    const std::string unreadable = R"({"mark_items": )" + arrays(512) + "}";
    writeWholeFile(h.taskDir("t") / "data.json", unreadable);
    EXPECT_TRUE(h.value("captureGetData", Json::array({"t"})).is_null());
    test::LogCapture log;
    // The save succeeds although the old file cannot be read; that file is moved aside first, so
    // its content is not lost to the new document.
    EXPECT_TRUE(h.value("captureSaveData", Json::array({"t", Json{{"k", 1}}})).is_null());
    EXPECT_EQ(h.value("captureGetData", Json::array({"t"})), (Json{{"k", 1}}));
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(h.taskDir("t"))) {
        // The rest of the name after the prefix is not known to the test, so the folder is
        // searched for it. Calling rfind with position 0 matches only at the start of the name.
        if (e.path().filename().string().rfind("data.json.unreadable-", 0) == 0) kept.push_back(e.path());
    }
    // Exactly one file: the earlier save, over a readable data.json, moved nothing aside.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readWholeFile(kept[0]), unreadable);
    EXPECT_TRUE(log.contains("[WARN][Capture] moved unreadable data.json aside to " + kept[0].filename().string() +
                             " before saving task=\"t\""));
}

// The null library keeps the library's save rule: a document it would not read back is refused and nothing is
// touched.
TEST(CaptureActions, TheNullLibraryRefusesADocumentOverItsReadBackLimit) {
    test::TempDir dir;
    fs::create_directories(dir / "captures/t");
    writeWholeFile(dir / "captures/t/data.json", R"({"k": 1})");
    // The limit is set to 64 bytes so that a small document can pass it.
    NullCaptureLibrary library(dir.path(), 64);
    try {
        // The 100 letters alone exceed the 64 bytes. ADD_FAILURE on the next line is reached only
        // if the save does not throw.
        library.saveEditorData("t", Json{{"mark_items", std::string(100, 'x')}});
        ADD_FAILURE() << "saved";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error().code, EFBIG);
    }
    // The old content is still there, so the size is checked before data.json is replaced.
    EXPECT_EQ(readWholeFile(dir / "captures/t/data.json"), R"({"k": 1})");
    // A document of a few bytes still saves after the refusal, so the refused call leaves the
    // library usable.
    EXPECT_NO_THROW(library.saveEditorData("t", Json{{"k", 2}}));
    EXPECT_EQ(library.readData("t"), (Json{{"k", 2}}));
    EXPECT_EQ(NullCaptureLibrary(dir.path()).maxTaskDocumentBytes(), kMaxTaskDocumentBytes);
}

TEST(CaptureActions, AddImageToEditor) {
    ActionsHarness h;
    h.makeTask("t");
    const auto src = h.dir.path() / "src";
    fs::create_directories(src);
    // PNG data under a JPG name: the copy must take its extension from the source name, case
    // included, and not from the content.
    writeWholeFile(src / "photo.JPG", h.png(6, 3));
    writeWholeFile(src / "noext", h.png(6, 3));
    // Orientation 6 means a quarter turn, so the stored 6 by 3 picture has to be reported as 3 by
    // 6.
    writeWholeFile(src / "turned.png", pngWithOrientation(h.png(6, 3), 6));
    writeWholeFile(src / "broken.png", "not an image");
    // Opening a FIFO for reading normally blocks until a writer comes, so the copy must refuse it
    // without waiting, or the test would hang.
    ASSERT_EQ(::mkfifo((src / "fifo.png").c_str(), 0600), 0);

    auto add = [&](const std::string& name) {
        return h.value("captureAddImageToEditor", Json::array({"t", (src / name).string()}));
    };
    Json jpg = add("photo.JPG");
    ASSERT_EQ(jpg["success"], true) << jpg.dump();
    const std::string filename = jpg["data"]["base_image"]["filename"];
    // The name is "image_" with 6 characters, 8 generated ones and the 4 of ".JPG", 18 in all.
    EXPECT_TRUE(filename.rfind("image_", 0) == 0 && filename.size() == 6 + 8 + 4) << filename;
    EXPECT_EQ(fs::path(filename).extension(), ".JPG");
    EXPECT_EQ(jpg["data"]["base_image"]["filepath"], (h.taskDir("t") / "images" / filename).string());
    EXPECT_EQ(jpg["data"]["base_image"]["info"], (Json{{"width", 6}, {"height", 3}}));
    // A source name without an extension gets ".png".
    EXPECT_EQ(fs::path(add("noext")["data"]["base_image"]["filename"].get<std::string>()).extension(), ".png");
    EXPECT_EQ(add("turned.png")["data"]["base_image"]["info"], (Json{{"width", 3}, {"height", 6}}));

    // Counted before the failing adds, so that a partial copy left behind by one of them would
    // show at the end.
    const size_t before = h.filesIn(h.taskDir("t") / "images").size();
    EXPECT_EQ(add("broken.png"), (Json{{"success", false}, {"code", "invalid_meta_info"}}));
    EXPECT_EQ(add("missing.png"), (Json{{"success", false}, {"code", "src_not_found"}}));
    LogCapture logs;
    EXPECT_EQ(add("fifo.png"), (Json{{"success", false}, {"code", "copy_file_failed"}}));
    EXPECT_TRUE(logs.containsSubstring("[WARN][Capture] addImageToEditor copy failed: "));
    EXPECT_EQ(h.filesIn(h.taskDir("t") / "images").size(), before);

    // An empty path counts as a missing argument and gives an ActionError, unlike a path whose
    // file does not exist, which is answered with src_not_found.
    auto empty = h.call("captureAddImageToEditor", Json::array({"t", ""}));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error->description(), "invalid arguments: captureAddImageToEditor requires (taskId, srcPath)");
}

TEST(CaptureActions, TaskIdsThatAreNotOneComponentAnswerAsMissingTasksAndTouchNothing) {
    ActionsHarness h;
    h.makeTask("t");
    h.exportLocation = (h.dir.path() / "exports").string();
    writeWholeFile(h.dir.path() / "img.png", h.png(2, 2));
    // Taken after the setup and before the first bad id, so later differences come from the
    // actions alone.
    const auto before = h.tree();
    const Json notCopied = Json{{"success", false}, {"code", "copy_file_failed"}};
    // Joined to the captures folder, "" and "." would name that folder itself, ".." its parent,
    // and "../t" the real task made above. Each must be refused as a name before it is used as a
    // path.
    for (const std::string id : {"", ".", "..", "a/b", "../t"}) {
        EXPECT_TRUE(h.value("captureGetData", Json::array({id})).is_null()) << id;
        EXPECT_TRUE(h.value("captureGetMetaInfo", Json::array({id})).is_null()) << id;
        // The task information of a task without files: nothing read from the disk.
        const Json info = h.value("captureGetTaskInfo", Json::array({id}));
        // The id is echoed as it was given, even though no task belongs to it.
        EXPECT_EQ(info["task_id"], id);
        EXPECT_EQ(info["base_image"], (Json{{"pixel_ratio", 1.0}})) << id;
        EXPECT_EQ(info["width"], 0);
        EXPECT_EQ(info["height"], 0);
        // A save fails as into a missing task folder: the write's error, not an argument error.
        auto saved = h.call("captureSaveData", Json::array({id, Json::object()}));
        ASSERT_FALSE(saved.ok()) << id;
        // Pages must see the failure of a write here, so the kind may not be invalidArguments.
        EXPECT_NE(saved.error->kind(), ActionError::Kind::invalidArguments) << id;
        EXPECT_TRUE(h.value("captureSaveImage", Json::array({id})).contains("error")) << id;
        EXPECT_TRUE(h.value("captureButtonAction", Json::array({"save", id})).is_null()) << id;
        // For this action an empty id is a missing argument and gives an ActionError; the other
        // ids pass that check and fail as a copy.
        if (id.empty()) {
            auto added = h.call("captureAddImageToEditor", Json::array({id, (h.dir.path() / "img.png").string()}));
            ASSERT_FALSE(added.ok());
            EXPECT_EQ(added.error->message(), "captureAddImageToEditor requires (taskId, srcPath)");
        } else {
            EXPECT_EQ(h.value("captureAddImageToEditor", Json::array({id, (h.dir.path() / "img.png").string()})),
                      notCopied)
                << id;
        }
    }
    // Also covers folders: the configured exports folder was never made, and a failed action must
    // not create it.
    EXPECT_EQ(h.tree(), before);
    // No preview was opened either, so the save and button actions refuse the id before they start
    // to render.
    EXPECT_TRUE(h.previews.empty());
}

TEST(CaptureActions, ReadSaveAndExportTasks) {
    ActionsHarness h;
    h.makeTask("t", Json{{"k", 1}});
    EXPECT_EQ(h.value("captureGetMetaInfo", Json::array({"t"})), (Json{{"k", 1}}));
    EXPECT_TRUE(h.value("captureGetData", Json::array({"nope"})).is_null());
    // Null is the success answer of a save; the read that follows shows that the document was
    // stored.
    EXPECT_TRUE(h.value("captureSaveData", Json::array({"t", Json{{"width", 9}}})).is_null());
    EXPECT_EQ(h.value("captureGetData", Json::array({"t"})), (Json{{"width", 9}}));
    EXPECT_EQ(h.value("captureGetStorePath", Json::array()), (h.dataDir() / "captures").string());
    // A save does not create a missing task folder; it fails with an ActionError.
    EXPECT_FALSE(h.call("captureSaveData", Json::array({"missing-task", Json::object()})).ok());

    // Without options into the export folder; to the temporary folder on request; failures in the answer.
    h.exportLocation = (h.dir.path() / "exports").string();
    fs::create_directories(*h.exportLocation);
    const Json exported = h.value("captureSaveImage", Json::array({"t"}));
    ASSERT_TRUE(exported.contains("path")) << exported.dump();
    EXPECT_EQ(fs::path(exported["path"].get<std::string>()).parent_path(), *h.exportLocation);
    const Json temp = h.value("captureSaveImage", Json::array({"t", Json{{"save_to_temp", true}}}));
    EXPECT_EQ(fs::path(temp["path"].get<std::string>()).parent_path(), h.paths->tmpDir());
    h.snapshotScript = std::pair{std::nullopt, Error("WebKit", 1, "gone")};
    // The string in place of options is not refused: the call gets as far as the render, and the
    // scripted snapshot error comes back in the answer.
    EXPECT_EQ(h.value("captureSaveImage", Json::array({"t", "not options"})), (Json{{"error", "gone"}}));

    // The kind picks the setting; a failed press answers null.
    h.snapshotScript.reset();
    // The two settings turn on different switches, so the answer shows which one was read. "Copy"
    // with a capital letter reads the save setting.
    h.settings->set("copy_button_actions", Json{{"open_dir", true}});
    h.settings->set("save_button_actions", Json{{"close_window", true}});
    EXPECT_EQ(h.value("captureButtonAction", Json::array({"copy", "t"}))["open_dir"], true);
    EXPECT_EQ(h.value("captureButtonAction", Json::array({"Copy", "t"}))["close_window"], true);
    h.settings->set("save_button_actions", Json{{"save_to_disk", true}});
    // An empty export location makes the save fail, which the action passes on as null.
    h.exportLocation = "";
    EXPECT_TRUE(h.value("captureButtonAction", Json::array({"save", "t"})).is_null());
    // With the task id missing, the call ends in an ActionError instead of the null of a failed
    // press.
    EXPECT_EQ(h.call("captureButtonAction", Json::array({"copy"})).error->message(),
              "captureButtonAction requires (kind, taskId)");
}

TEST(CaptureActions, ToCaptureScreenAndTheNoOp) {
    ActionsHarness h;
    EXPECT_TRUE(h.value("toCaptureScreen", Json::array({1, 2})).is_null());
    ASSERT_EQ(h.events->events().size(), 1u);
    EXPECT_EQ(h.events->events()[0].event, "to_capture_screen");
    // The page's arguments 1 and 2 are dropped: the event goes out with an empty list.
    EXPECT_EQ(h.events->events()[0].args, Json::array());
    EXPECT_EQ(h.events->events()[0].configs, (Json{{"win_id", "__native__"}}));
    EXPECT_TRUE(h.value("captureCloseOverlayWindows", Json::array()).is_null());
}

}  // namespace
}  // namespace qiro::test
