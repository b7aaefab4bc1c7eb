// The recognition page actions through a router, over the scripted recognizer. Calls come from a worker thread as
// the bridge's do, so the user-defaults actions must hop to the main loop.
#include "ocr/actions/RecognitionActions.h"

#include "OCRFixture.h"
#include "bridge/ActionRouter.h"
#include "bridge/ModuleActionRegistry.h"
#include "core/Dispatch.h"
#include "ocr/OCRAutoCopy.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "support/LogCapture.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <fstream>
#include <thread>

using namespace qiro;
using namespace qiro::test;

namespace {

namespace fs = std::filesystem;

// User defaults that note every access made off the main loop's thread.
class MainThreadDefaults final : public UserDefaults {
public:
    // Keeps a reference to the loop, which must outlive this object; the harness declares its loop
    // first for that reason among others.
    explicit MainThreadDefaults(const MainLoop& loop) : loop_(loop) {}
    std::optional<Json> object(const std::string& key) const override {
        note();
        return inner_.object(key);
    }
    void set(const std::string& key, const Json& value) override {
        note();
        inner_.set(key, value);
    }
    void remove(const std::string& key) override {
        note();
        inner_.remove(key);
    }
    // Atomic because the accesses it counts are by definition made on other threads, while the
    // test reads it on its own.
    std::atomic<int> offMain{0};

private:
    // Reading is const in the interface yet has to be counted too, hence the cast. It is sound as
    // long as the object itself was not created const, as with make_shared in the harness.
    void note() const {
        if (!loop_.isMainThread()) ++const_cast<MainThreadDefaults*>(this)->offMain;
    }
    const MainLoop& loop_;
    MemoryUserDefaults inner_;
};

struct ActionsHarness {
    MainLoop loop{MainLoop::ClockMode::Virtual};
    ScopedMainLoop guard{loop};
    LogCapture log;
    TempDir tmp;
    OCRFixture ocr;
    std::shared_ptr<MainThreadDefaults> defaults = std::make_shared<MainThreadDefaults>(loop);
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    // Tests may assign another folder in mid-run; the actions see it at their next call.
    fs::path captures = tmp / "data" / "captures";
    ActionRouter router;

    ActionsHarness() {
        fs::create_directories(captures);
        // The folder is handed over as a function that reads the member at each call, not as a
        // path. The function holds this, so the harness has to stay where it was built.
        registerRecognitionActions(router, {ocr.service, [this] { return captures; }, defaults, events, &loop});
    }

    // Calls the action from a worker thread, then runs the loop until the call and its jobs settle.
    ActionOutcome call(const std::string& name, const Json& args) {
        // Shared with the callback, so an outcome that arrives after call() has returned still has
        // somewhere to go.
        auto slot = std::make_shared<std::optional<ActionOutcome>>();
        // Capturing the arguments by reference is fine because the thread is joined within the
        // same statement. The loop does not run until then, so a handler that blocked its thread
        // waiting for the main loop would hang the test.
        std::thread([&] {
            router.call(name, args, ActionContext{}, [slot](ActionOutcome o) { *slot = std::move(o); });
        }).join();
        loop.runUntilIdle();
        EXPECT_TRUE(slot->has_value()) << name << " left pending";
        // An action that never answered fails the check above and is reported as a runtime error,
        // so the caller does not read an empty optional.
        return slot->value_or(ActionOutcome::failure(ActionError::runtime("pending")));
    }
    // For calls expected to succeed: an error fails the test with its description. A success
    // without a value comes back as JSON null, which is what the test of the automatic copying
    // setter compares with.
    Json value(const std::string& name, const Json& args) {
        auto o = call(name, args);
        EXPECT_TRUE(o.ok()) << name << ": " << (o.error ? o.error->description() : "");
        return o.value.value_or(Json(nullptr));
    }
    // A call that unexpectedly succeeded yields "<ok>", which shows up as a plain mismatch in the
    // comparison.
    static std::string errorText(const ActionOutcome& o) { return o.error ? o.error->description() : "<ok>"; }

    // Lays out a task as the service expects it: a folder named by the ID, whose data.json names
    // the image beside it. The image is 12 pixels wide, the number a later check looks for in what
    // the recognizer received. Missing parent folders are made too, so this works for a captures
    // folder that does not exist yet.
    void writeTask(const fs::path& folder, const std::string& id) {
        fs::create_directories(folder / id);
        std::ofstream(folder / id / "data.json") << R"({"base_image":{"filename":"capture.png"}})";
        std::ofstream(folder / id / "capture.png", std::ios::binary) << *ocr.codec->encodePng(solidImage(12, 7, 200));
    }
};

TEST(RecognitionActions, RegistrationNeedsEveryService) {
    MainLoop loop{MainLoop::ClockMode::Virtual};
    OCRFixture ocr;
    const RecognitionActionServices full{ocr.service, [] { return fs::path("/x"); },
                                         std::make_shared<MemoryUserDefaults>(), std::make_shared<RecordingEventSink>(),
                                         &loop};
    ActionRouter router;
    const std::vector<std::string> ocrNames = {"ocrGetAutoCopy", "ocrSetAutoCopy", "ocrGetCapabilities",
                                               "ocrRecognize"};
    registerRecognitionActions(router, full);
    // The names come back in the order of registration, not sorted: ocrSetAutoCopy stands before
    // ocrGetCapabilities.
    EXPECT_EQ(router.names(), ocrNames);

    // In the module table the real group fills its slot between the ratios and the desktop tools.
    ModuleActionGroups groups;
    groups.ratioActions = [](ActionRouter& r) {
        for (const char* name : {"ratioGetList", "ratioSetList"}) r.registerHandler(name, doNothingAction);
    };
    groups.recognitionActions = [full](ActionRouter& r) { registerRecognitionActions(r, full); };
    groups.desktopToolActions = [](ActionRouter& r) { r.registerHandler("toolsCopyText", doNothingAction); };
    ActionRouter table;
    // Only three groups are filled, and the result has exactly their 2 + 4 + 1 = 7 names, so the
    // groups left empty add nothing. The order is that of the table.
    registerAll(table, groups);
    auto expected = ocrNames;
    expected.insert(expected.begin(), {"ratioGetList", "ratioSetList"});
    expected.push_back("toolsCopyText");
    EXPECT_EQ(table.names(), expected);

    // Each function takes away one service. It works on a fresh copy of the full set and with a
    // new router, so every round lacks exactly that one.
    const std::vector<std::function<void(RecognitionActionServices&)>> drops = {
        [](auto& s) { s.service = nullptr; },  [](auto& s) { s.capturesFolder = nullptr; },
        [](auto& s) { s.defaults = nullptr; }, [](auto& s) { s.events = nullptr; },
        [](auto& s) { s.mainLoop = nullptr; },
    };
    for (size_t i = 0; i < drops.size(); ++i) {
        auto services = full;
        drops[i](services);
        ActionRouter other;
        EXPECT_THROW(registerRecognitionActions(other, services), std::invalid_argument) << i;
    }
}

TEST(RecognitionActions, ArgumentErrorsAreRefusedBeforeAnyWork) {
    ActionsHarness h;
    const std::string caps = "invalid arguments: ocrGetCapabilities requires (locale)";
    const std::string recognize = "invalid arguments: ocrRecognize requires (taskId, language)";
    const std::string autoCopy = "invalid arguments: ocrSetAutoCopy requires (enabled: boolean)";
    // Arguments count by position, so an object is refused even when its keys carry the right
    // names. ocrGetCapabilities looks at the first argument only, which must be a string; the
    // other two actions also insist on the exact number. Numbers and strings do not pass for
    // booleans, so 1, 0 and "true" are all refused.
    struct Case {
        std::string action;
        Json args;
        std::string text;
    } cases[] = {
        {"ocrGetCapabilities", Json::array(), caps},
        {"ocrGetCapabilities", Json::array({nullptr}), caps},
        {"ocrGetCapabilities", Json::array({5, "en"}), caps},
        {"ocrGetCapabilities", Json::object(), caps},
        {"ocrRecognize", Json::array(), recognize},
        {"ocrRecognize", Json::array({"t"}), recognize},
        {"ocrRecognize", Json::array({"t", "en-US", "extra"}), recognize},
        {"ocrRecognize", Json::array({"t", nullptr}), recognize},
        {"ocrRecognize", Json::array({1, "en-US"}), recognize},
        {"ocrRecognize", Json{{"taskId", "t"}, {"language", "en-US"}}, recognize},
        {"ocrSetAutoCopy", Json::array(), autoCopy},
        {"ocrSetAutoCopy", Json::array({1}), autoCopy},
        {"ocrSetAutoCopy", Json::array({0}), autoCopy},
        {"ocrSetAutoCopy", Json::array({"true"}), autoCopy},
        {"ocrSetAutoCopy", Json::array({true, false}), autoCopy},
        {"ocrSetAutoCopy", Json::object({{"enabled", true}}), autoCopy},
    };
    for (const auto& c : cases) {
        auto o = h.call(c.action, c.args);
        ASSERT_TRUE(o.error) << c.action << " " << c.args.dump();
        EXPECT_EQ(o.error->kind(), ActionError::Kind::invalidArguments) << c.args.dump();
        EXPECT_EQ(h.errorText(o), c.text) << c.action << " " << c.args.dump();
    }
    // A refused call leaves no trace: the recognizer was neither asked for its languages nor given
    // an image, nothing was stored and no event went out.
    EXPECT_TRUE(h.ocr.recognizer->requests().empty());
    EXPECT_EQ(h.ocr.recognizer->languageQueries(), 0);
    EXPECT_FALSE(h.defaults->object(kOCRAutoCopyKey));
    EXPECT_TRUE(h.events->events().empty());
}

TEST(RecognitionActions, CapabilitiesReplyShape) {
    ActionsHarness h;
    h.ocr.recognizer->setLanguages({"en-US", "de-DE"});
    // Labels are looked up by the pair of language and display locale, so this table knows German
    // names only.
    h.ocr.names->names = {{{"en-US", "de-DE"}, "Englisch (USA)"}, {{"de-DE", "de-DE"}, "Deutsch (Deutschland)"}};

    // The locale is normalised for the labels; further arguments are ignored.
    h.ocr.recognizer->setSupportsAutomaticDetection(false);
    // "de_DE" finds the labels because it is turned into "de-DE" before the lookup. Without
    // automatic detection the default is the offered language that matches the locale, here
    // "de-DE" although "en-US" is listed first.
    EXPECT_EQ(h.value("ocrGetCapabilities", Json::array({"de_DE", 7})),
              (Json{{"languages",
                     {{{"value", "en-US"}, {"label", "Englisch (USA)"}},
                      {{"value", "de-DE"}, {"label", "Deutsch (Deutschland)"}}}},
                    {"supportsAuto", false},
                    {"defaultLanguage", "de-DE"}}));

    // With automatic detection it is the default; a language the names table lacks is labelled by its identifier.
    h.ocr.recognizer->setSupportsAutomaticDetection(true);
    EXPECT_EQ(h.value("ocrGetCapabilities", Json::array({"fr"})),
              (Json{{"languages", {{{"value", "en-US"}, {"label", "en-US"}}, {{"value", "de-DE"}, {"label", "de-DE"}}}},
                    {"supportsAuto", true},
                    {"defaultLanguage", "auto"}}));

    // A recognizer that cannot list its languages: the page reads the failure's key, the log the chain.
    h.ocr.recognizer->setLanguagesError(ScriptedTextRecognizer::error(15));
    auto failed = h.call("ocrGetCapabilities", Json::array({"en"}));
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->kind(), ActionError::Kind::runtime);
    EXPECT_EQ(h.errorText(failed), "ocr_engine_unavailable");
    EXPECT_TRUE(
        h.log.contains("[WARN][ActionRouter] action=ocrGetCapabilities error=type=qiro::OCRService::Failure "
                       "domain=qiro::OCRService::Failure code=1"));
}

TEST(RecognitionActions, RecognizeReplyShapeAndCapturesFolderReadAtEachCall) {
    ActionsHarness h;
    h.writeTask(h.captures, "task1");
    h.ocr.recognizer->setLanguages({"en-US", "de-DE"});
    // The boxes use fractions that binary floating point holds exactly, so the reply can be
    // compared for equality after the conversion.
    h.ocr.recognizer->enqueue(ScriptedTextRecognizer::lines(
        {line("first", 0.75f, {0.125, 0.5, 0.5, 0.25}), line("second", 1.0f, {0.0, 0.0, 1.0, 0.25})}));

    // Boxes come back with a top-left origin.
    EXPECT_EQ(h.value("ocrRecognize", Json::array({"task1", "de-DE"})),
              (Json{{"text", "first\nsecond"},
                    {"lines",
                     {{{"text", "first"},
                       {"confidence", 0.75},
                       {"bounds", {{"x", 0.125}, {"y", 0.25}, {"width", 0.5}, {"height", 0.25}}}},
                      {{"text", "second"},
                       {"confidence", 1.0},
                       {"bounds", {{"x", 0.0}, {"y", 0.75}, {"width", 1.0}, {"height", 0.25}}}}}}}));
    ASSERT_EQ(h.ocr.recognizer->requests().size(), 1u);
    EXPECT_EQ(h.ocr.recognizer->requests()[0].languages.front(), "de-DE");
    // The width written by writeTask(), which shows that the task's own image was decoded and
    // passed on.
    EXPECT_EQ(h.ocr.recognizer->images()[0].width, 12);

    // Nothing recognized: empty text and lines.
    h.ocr.recognizer->enqueue(ScriptedTextRecognizer::lines({}));
    EXPECT_EQ(h.value("ocrRecognize", Json::array({"task1", "en-US"})), (Json{{"text", ""}, {"lines", Json::array()}}));

    // The data folder moved: the next call looks in the new captures folder.
    h.captures = h.tmp / "moved" / "captures";
    h.writeTask(h.captures, "task2");
    h.ocr.recognizer->enqueue(ScriptedTextRecognizer::lines({line("moved")}));
    EXPECT_EQ(h.value("ocrRecognize", Json::array({"task2", "en-US"}))["text"], "moved");
    // The first task still exists in the old folder. That it is no longer found shows that the old
    // path was not remembered.
    EXPECT_EQ(h.errorText(h.call("ocrRecognize", Json::array({"task1", "en-US"}))), "ocr_image_unavailable");
}

TEST(RecognitionActions, RecognizeRefusalsAndFailures) {
    ActionsHarness h;
    h.writeTask(h.captures, "task1");
    fs::create_directories(h.tmp / "outside");
    // The outside folder gets a data.json of its own, so the refusal comes from where the folder
    // lies and not from a missing file.
    std::ofstream(h.tmp / "outside" / "data.json") << "{}";
    // The link's name is a valid ID and gets past the first check. Its target is what lies
    // outside, so the path has to be resolved before it is compared with the captures folder.
    fs::create_directory_symlink(h.tmp / "outside", h.captures / "escape");
    // Needed for the last refusal below, where "auto" is asked for although the recognizer cannot
    // detect languages.
    h.ocr.recognizer->setSupportsAutomaticDetection(false);

    // The service's argument errors reach the page as invalid arguments, before any recognition.
    struct Refusal {
        std::string taskId, language, text;
    } refusals[] = {
        {"", "en-US", "invalid arguments: invalid OCR task ID"},
        {"..", "en-US", "invalid arguments: invalid OCR task ID"},
        {"../task1", "en-US", "invalid arguments: invalid OCR task ID"},
        {"/etc", "en-US", "invalid arguments: invalid OCR task ID"},
        {"escape", "en-US", "invalid arguments: OCR task is outside captures directory"},
        {"task1", "xx-XX", "invalid arguments: unsupported OCR language"},
        {"task1", "auto", "invalid arguments: automatic OCR language detection is unavailable"},
    };
    for (const auto& r : refusals) {
        auto o = h.call("ocrRecognize", Json::array({r.taskId, r.language}));
        ASSERT_TRUE(o.error) << r.taskId;
        EXPECT_EQ(o.error->kind(), ActionError::Kind::invalidArguments) << r.taskId;
        EXPECT_EQ(h.errorText(o), r.text) << r.taskId << " " << r.language;
    }
    EXPECT_TRUE(h.ocr.recognizer->requests().empty());

    // Other failures are runtime errors: the page reads the description, the log line carries the chain.
    struct Failure {
        std::string taskId;
        std::optional<Error> recognizerError;
        std::string text, logged;
    } failures[] = {
        {"missing", std::nullopt, "ocr_image_unavailable",
         "action=ocrRecognize error=type=qiro::OCRService::Failure domain=qiro::OCRService::Failure code=0"},
        {"task1", ScriptedTextRecognizer::error(3), "recognizer error 3",
         "action=ocrRecognize error=type=NSError domain=VNErrorDomain code=3"},
        {"task1", ScriptedTextRecognizer::error(13), "ocr_image_unavailable",
         "action=ocrRecognize error=type=qiro::OCRService::Failure domain=qiro::OCRService::Failure code=0"},
    };
    for (const auto& f : failures) {
        // Nothing is queued for the missing task, because it fails before the recognizer is
        // reached.
        if (f.recognizerError) h.ocr.recognizer->enqueue(ScriptedTextRecognizer::failure(*f.recognizerError));
        auto o = h.call("ocrRecognize", Json::array({f.taskId, "en-US"}));
        ASSERT_TRUE(o.error) << f.text;
        EXPECT_EQ(o.error->kind(), ActionError::Kind::runtime) << f.text;
        EXPECT_EQ(h.errorText(o), f.text);
        EXPECT_TRUE(h.log.containsSubstring(f.logged)) << f.logged;
    }
}

TEST(RecognitionActions, AutoCopyOnTheMainThread) {
    ActionsHarness h;
    // Nothing has been stored yet, and a missing value reads as off.
    EXPECT_EQ(h.value("ocrGetAutoCopy", Json::array()), false);
    // Arguments of the getter are ignored.
    EXPECT_EQ(h.value("ocrGetAutoCopy", Json::array({true})), false);

    // Going on, off and on again covers both directions of the switch. The events are cleared in
    // each round, so the single one found afterwards belongs to this call.
    for (bool enabled : {true, false, true}) {
        h.events->clear();
        EXPECT_EQ(h.value("ocrSetAutoCopy", Json::array({enabled})), Json(nullptr));
        EXPECT_EQ(h.defaults->object(kOCRAutoCopyKey), Json(enabled));
        EXPECT_EQ(h.value("ocrGetAutoCopy", Json::array()), enabled);
        const auto emitted = h.events->events();
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_EQ(emitted[0].event, "ocr_auto_copy_changed");
        EXPECT_EQ(emitted[0].args, Json::array({enabled}));
        EXPECT_EQ(emitted[0].configs, (Json{{"win_id", "__native__"}}));
        // No target window is set, so the change is not addressed to one window in particular.
        EXPECT_FALSE(emitted[0].targetWinId);
    }
    // A stored number reads as the platform reads it.
    h.defaults->set(kOCRAutoCopyKey, 0);
    EXPECT_EQ(h.value("ocrGetAutoCopy", Json::array()), false);
    // The test's own reads above ran on the loop's thread as well.
    EXPECT_EQ(h.defaults->offMain.load(), 0);
}

}  // namespace
