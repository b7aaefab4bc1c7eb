/*
 * Checks how action arguments are read from JSON and how the common actions answer through a
 * router. The argument reader is tested alone first; later tests call an action by name with a
 * JSON argument list and get an outcome holding a value or an ActionError. Optional groups of
 * actions come from registrars placed in slots of the services object, and a test fills those
 * slots before it uses the router. Effects are read from the fixture's services too. The alert and
 * confirm actions finish later, so they are started and then answered by hand.
 */
#include "bridge/ActionArgs.h"
#include "bridge/ActionFixture.h"
#include "support/LogCapture.h"
#include "support/RecordingAppCoordinator.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using test::ActionFixture;

// Every reading of one element by the argument reader; "-" where the reading fails.
TEST(ActionArgs, TypeRulesTable) {
    // One row holds the element and what each reader must make of it; the three flags say whether
    // object, strings and array find something at that position.
    struct Case {
        Json element;
        const char* string;
        const char* boolean;
        std::optional<double> number;
        bool object, strings, array;
    };
    // No reader converts text: "1" is a string and not a number. Numbers 0 and 1 double as
    // booleans while 2 and 0.5 do not, and true reads as the number 1.0. An empty array passes as
    // a list of strings, but one non-string element, as in ["a", 1], leaves just the array
    // reading.
    const std::vector<Case> cases = {
        {"x", "x", "-", std::nullopt, false, false, false},
        {"1", "1", "-", std::nullopt, false, false, false},
        {true, "-", "true", 1.0, false, false, false},
        {false, "-", "false", 0.0, false, false, false},
        {1, "-", "true", 1.0, false, false, false},
        {0, "-", "false", 0.0, false, false, false},
        {1.0, "-", "true", 1.0, false, false, false},
        {-0.0, "-", "false", -0.0, false, false, false},
        {2, "-", "-", 2.0, false, false, false},
        {0.5, "-", "-", 0.5, false, false, false},
        {-1, "-", "-", -1.0, false, false, false},
        {nullptr, "-", "-", std::nullopt, false, false, false},
        {Json::object(), "-", "-", std::nullopt, true, false, false},
        {Json::array(), "-", "-", std::nullopt, false, true, true},
        {Json::array({"a", "b"}), "-", "-", std::nullopt, false, true, true},
        {Json::array({"a", 1}), "-", "-", std::nullopt, false, false, true},
    };
    for (const auto& c : cases) {
        // The explicit array wrapper keeps an element that is itself an array as one argument at
        // position 0, instead of letting it become the whole argument list.
        const Json args = Json::array({c.element});
        ActionArgs a(args);
        SCOPED_TRACE(c.element.dump());
        EXPECT_EQ(a.string(0).value_or("-"), c.string);
        // A boolean reading has three results, so it is turned into text: a missing value gives
        // "-", which must not be confused with a value that is present and false.
        EXPECT_EQ(a.boolean(0) ? (*a.boolean(0) ? "true" : "false") : "-", std::string(c.boolean));
        // Doubles compare by value, so the -0.0 row would match 0.0 as well; the sign of zero is
        // not checked here.
        EXPECT_EQ(a.number(0), c.number);
        EXPECT_EQ(a.object(0) != nullptr, c.object);
        EXPECT_EQ(a.strings(0).has_value(), c.strings);
        EXPECT_EQ(a.array(0) != nullptr, c.array);
        // A position beyond the end fails every reading.
        EXPECT_FALSE(a.string(1) || a.boolean(1) || a.number(1) || a.object(1) || a.strings(1) || a.array(1));
    }
    // Arguments that are not an array count as none.
    for (const Json& notArray : {Json("x"), Json(1), Json({{"0", 1}}), Json(nullptr)}) {
        ActionArgs a(notArray);
        // The object {"0": 1} is among these inputs: a key that looks like a position does not
        // make it an argument.
        EXPECT_EQ(a.size(), 0u);
        EXPECT_FALSE(a.string(0) || a.boolean(0) || a.number(0) || a.object(0) || a.strings(0) || a.array(0));
    }
    const Json two = Json::array({"k", 7});
    EXPECT_EQ(ActionArgs(two).requireNumber(1, "t"), 7);
    // Position 1 exists but holds the number 7, so the required string fails on type, not on
    // length.
    EXPECT_THROW(ActionArgs(two).requireString(1, "t"), ActionError);
    // Two arguments are given and three demanded, so the count check throws.
    EXPECT_THROW(ActionArgs(two).requireCount(3, "t"), ActionError);
    try {
        // Position 0 holds "k", which is no boolean. The second parameter is the caller's usage
        // text and ends up in the error after the kind's prefix.
        ActionArgs(two).requireBool(0, "needs (flag)");
        FAIL();
    } catch (const ActionError& e) {
        EXPECT_EQ(e.description(), "invalid arguments: needs (flag)");
    }
}

// The whole table in order, with stand-ins in the four slots.
const std::vector<std::string> kDataFolder = {"appCheckBaseDataDir", "appCanonicalPath",   "appCheckDataDirEmpty",
                                              "appClearDataDir",     "appSetBaseDataDir", "appUseDefaultBaseDataDir"};
const std::vector<std::string> kHistory = {"historyGetList", "historyDeleteRecords"};
const std::vector<std::string> kPresets = {"presetGetNames",    "presetGetOrder",   "presetSetOrder", "presetGetItem",
                                           "presetGetInfoList", "presetUpdateInfo", "presetDelete",   "presetRename",
                                           "presetSetDefault",  "presetApply"};
// One name is enough to show where the actions of this slot land in the order.
const std::vector<std::string> kModule = {"moduleStandIn"};

// Builds the names in the order the router must report them. The slots sit at two places: the
// data-folder names follow appToggleDockIcon, and the history, preset and module names follow
// setLaunchAtLogin, ahead of the four names with leading underscores. An action added to the
// registry needs its name here at the same position.
std::vector<std::string> expectedOrder(bool withSlots) {
    std::vector<std::string> out = {"ping", "settingsAll", "settingsGet", "settingsSet", "settingsUpdate",
                                    "localKvAll", "localKvGet", "localKvSet", "localKvUpdate", "localKvDelete",
                                    "localKvClear", "sessionKvGet", "sessionKvSet", "appIsBeta", "appQuit",
                                    "appToggleDockIcon"};
    auto add = [&out](const std::vector<std::string>& names) { out.insert(out.end(), names.begin(), names.end()); };
    // Without slots no gap is left: appUpdateTrayMenu then comes directly after appToggleDockIcon.
    if (withSlots) add(kDataFolder);
    add({"appUpdateTrayMenu", "appGetIsRecordingHotkeys", "appSetIsRecordingHotkeys", "appUpdateGlobalShortcuts",
         "appGetGlobalShortcutFailures", "alert", "confirm", "log", "winReady", "winShow", "winHide", "winClose",
         "winPerformClose", "winRestore", "winResize", "winResizeCentered", "pinIsFreshlyOpened",
         "winSetContentAspectRatio", "winRemakeMenu", "winOpenToolbar", "winOpenEditor", "winToggleToolbarSize",
         "settingsOpenWin", "historyOpenWin", "pinToTopOpenWin", "getExportLocation", "getPath", "selectPathFromDisk",
         "setLastDirPath", "getLaunchAtLogin", "setLaunchAtLogin"});
    if (withSlots) {
        add(kHistory);
        add(kPresets);
        add(kModule);
    }
    add({"__isFocused", "__isWindowVisible", "__previewReady", "__darkModeToggle"});
    return out;
}

// Makes a registrar whose handlers reply with their own name, so a test can tell which handler
// ran. The names are captured by copy because the registrar runs later, after this function has
// returned.
ActionRegistrar standIn(std::vector<std::string> names) {
    return [names](ActionRouter& router) {
        for (const auto& name : names) {
            // Each handler takes its own copy of the name too, since the loop variable is gone by
            // the time an action is called.
            router.registerHandler(name, [name](const ActionContext&, const Json&) -> std::optional<Json> {
                return Json("stand-in " + name);
            });
        }
    };
}

// Order and dispatch are both checked: the names must stand at their slots, and a call must reach
// the handler that was put there.
TEST_F(ActionFixture, RegistryOrderWithStandInSlots) {
    services->dataFolderActions = standIn(kDataFolder);
    services->historyActions = standIn(kHistory);
    services->presetActions = standIn(kPresets);
    services->moduleActions = standIn(kModule);
    EXPECT_EQ(router().names(), expectedOrder(true));
    EXPECT_EQ(value(call("appSetBaseDataDir")), "stand-in appSetBaseDataDir");
    EXPECT_EQ(value(call("presetApply")), "stand-in presetApply");
}

// An empty slot does not stop the router from being built; its names are missing from the list and
// a call to one of them answers with an error.
TEST_F(ActionFixture, EmptySlotsLeaveTheirNamesUnimplemented) {
    EXPECT_EQ(router().names(), expectedOrder(false));
    for (const auto& name : {"appClearDataDir", "historyGetList", "presetApply"}) {
        // The error wraps one text in another: for presetApply it reads "action 'unimplemented
        // action: presetApply' is not implemented".
        EXPECT_EQ(errorText(call(name)), std::string("action 'unimplemented action: ") + name + "' is not implemented");
    }
    // Arguments that ping has no use for are ignored and not refused.
    EXPECT_EQ(value(call("ping", {1, 2})), "pong");
}

// A missing service is refused while the router is put together, so it does not wait to surface at
// the first action that needs it.
TEST_F(ActionFixture, RegistryRefusesMissingServices) {
    services->screens = nullptr;
    EXPECT_THROW(ActionRouter::makeSealed({commonActionsRegistrar(services)}), std::invalid_argument);
}

// Every argument-check text of the common, window and path actions, with the argument lists that break them.
TEST_F(ActionFixture, EveryArgumentErrorText) {
    // Each entry of argLists is a complete argument list for one call, and every one of them must
    // give the same text.
    struct Case {
        const char* action;
        std::vector<Json> argLists;
        const char* text;
    };
    // An object is a valid patch, so the localKvUpdate rows that use it can fail only because of
    // the dictionary name.
    const Json obj = Json::object();
    // A braced list such as {"d", 1} becomes a JSON array, here the argument list. Names like
    // "..", "a/b" and "../d" are refused with the same text as a value of the wrong type, for
    // dictionaries and for task ids. The base_data_dir row is well formed and is refused for its
    // key. Null counts as present but has the wrong type for a width, a key or a flag.
    const std::vector<Case> cases = {
        {"settingsGet", {Json::array(), {1}, {nullptr}}, "settingsGet requires (key: string)"},
        {"settingsSet", {Json::array(), {"theme"}, {1, "x"}}, "settingsSet requires (key, value)"},
        {"settingsSet", {{"base_data_dir", "/x"}}, "base_data_dir must be changed through appSetBaseDataDir"},
        {"settingsUpdate", {Json::array(), {"x"}, {Json::array()}}, "settingsUpdate requires (patch: object)"},
        {"localKvAll", {Json::array(), {1}, {""}, {".."}, {"a/b"}}, "localKvAll requires (dict)"},
        {"localKvGet", {{"d"}, {"d", 1}, {1, "k"}, {"../d", "k"}}, "localKvGet requires (dict, key)"},
        {"localKvSet", {{"d", "k"}, {"d", 1, 2}, {".", "k", 1}}, "localKvSet requires (dict, key, value)"},
        {"localKvUpdate", {{"d"}, {"d", "x"}, {1, obj}, {"", obj}}, "localKvUpdate requires (dict, patch)"},
        {"localKvDelete", {{"d"}, {"d", 1}, {"a/", "k"}}, "localKvDelete requires (dict, key)"},
        {"localKvClear", {Json::array(), {false}, {"/"}}, "localKvClear requires (dict)"},
        {"sessionKvGet", {Json::array(), {1}}, "sessionKvGet requires (key)"},
        {"sessionKvSet", {{"k"}, {1, 1}}, "sessionKvSet requires (key, value)"},
        {"appToggleDockIcon", {Json::array(), {"true"}, {2}, {nullptr}}, "appToggleDockIcon requires (hide: boolean)"},
        {"winResize", {{100}, {"100", 100}, {100, nullptr}}, "winResize requires (width, height)"},
        {"winResizeCentered", {Json::array(), {100, "1"}}, "winResizeCentered requires (width, height)"},
        {"winSetContentAspectRatio", {{16}, {0, 9}, {16, -1}, {"16", 9}},
         "winSetContentAspectRatio requires (width > 0, height > 0)"},
        {"winOpenEditor", {Json::array(), {7}, {""}, {".."}, {"a/b"}}, "winOpenEditor requires (taskId)"},
        {"pinToTopOpenWin", {Json::array(), {7}, {"../t"}}, "pinToTopOpenWin requires (taskId)"},
        {"getPath", {Json::array(), {1}}, "getPath requires (name)"},
    };
    for (const auto& c : cases) {
        for (const auto& args : c.argLists) {
            SCOPED_TRACE(std::string(c.action) + " " + args.dump());
            const auto outcome = call(c.action, args);
            // The checks below dereference outcome.error, so a call that succeeded has to end the
            // test here.
            ASSERT_FALSE(outcome.ok());
            // The kind is compared apart from the text, because callers can tell argument errors
            // from runtime errors by it.
            EXPECT_EQ(outcome.error->kind(), ActionError::Kind::invalidArguments);
            EXPECT_EQ(errorText(outcome), std::string("invalid arguments: ") + c.text);
        }
    }
}

// The two writing actions treat the reserved key differently: settingsSet fails, while
// settingsUpdate drops the key and writes the rest of the patch.
TEST_F(ActionFixture, SettingsActionsKeepTheDataFolderOutOfReach) {
    // Written through the service itself, which accepts the key; the restriction belongs to the
    // actions.
    settings->set("base_data_dir", "/data");
    events->clear();
    EXPECT_FALSE(call("settingsSet", {"base_data_dir", "/elsewhere"}).ok());
    EXPECT_EQ(settings->get("base_data_dir"), Json("/data"));

    // The braces nest as argument list, then object, then key and value pairs, so this is one
    // argument with two keys. The call succeeds although base_data_dir is left out of the write.
    EXPECT_EQ(value(call("settingsUpdate", {{{"base_data_dir", "/elsewhere"}, {"theme", "dark"}}})), nullptr);
    EXPECT_EQ(settings->get("base_data_dir"), Json("/data"));
    EXPECT_EQ(settings->get("theme"), Json("dark"));
    events->clear();
    // With base_data_dir as the sole key nothing remains to write, and the call must still succeed
    // without sending an event.
    EXPECT_EQ(value(call("settingsUpdate", {{{"base_data_dir", "/elsewhere"}}})), nullptr);
    EXPECT_TRUE(events->events().empty()) << "an emptied patch writes nothing";
    EXPECT_EQ(settings->get("base_data_dir"), Json("/data"));

    // Null is accepted as a value here; the argument check asks that a second argument be there,
    // not what it is.
    EXPECT_EQ(value(call("settingsSet", {"locale", nullptr})), nullptr);
    // An unknown key answers null instead of an error, so a page cannot tell it from a stored
    // null.
    EXPECT_EQ(value(call("settingsGet", {"no_such_key"})), nullptr);
    EXPECT_EQ(value(call("settingsGet", {"theme"})), "dark");
    EXPECT_EQ(value(call("settingsAll"))["theme"], "dark");
}

TEST_F(ActionFixture, KeyValueActionsRoundTripAndReserveTheBookmarks) {
    // The local store keeps a key whose value is null, as the next check shows; the session store
    // further down removes such a key.
    EXPECT_EQ(value(call("localKvSet", {"page", "a", nullptr})), nullptr);
    EXPECT_EQ(value(call("localKvAll", {"page"})), Json({{"a", nullptr}}));
    call("localKvUpdate", {"page", {{"b", 2}, {"c", {1, 2}}}});
    EXPECT_EQ(value(call("localKvGet", {"page", "c"})), Json({1, 2}));
    call("localKvDelete", {"page", "b"});
    // A deleted key reads as null, the same answer as for a stored null; localKvAll is what shows
    // the difference.
    EXPECT_EQ(value(call("localKvGet", {"page", "b"})), nullptr);
    call("localKvClear", {"page"});
    EXPECT_EQ(value(call("localKvAll", {"page"})), Json::object());

    // Filled through the store directly, since the actions refuse this dictionary. The arguments
    // that follow are well formed, so the name alone causes each refusal.
    localKv->set("bookmarks", "/secret", "data");
    for (const auto& [action, args] : std::vector<std::pair<std::string, Json>>{
             {"localKvAll", {"bookmarks"}},
             {"localKvGet", {"bookmarks", "/secret"}},
             {"localKvSet", {"bookmarks", "/x", 1}},
             {"localKvUpdate", {"bookmarks", Json::object()}},
             {"localKvDelete", {"bookmarks", "/secret"}},
             {"localKvClear", {"bookmarks"}}}) {
        const auto outcome = call(action, args);
        // Comparing the whole error also fixes its kind: a reserved name is a runtime error, not
        // an invalid argument.
        EXPECT_EQ(outcome.error, ActionError::runtime("dictionary 'bookmarks' is reserved")) << action;
    }
    // After the refused set, update, delete and clear, the one entry must be as it was.
    EXPECT_EQ(localKv->read("bookmarks"), Json({{"/secret", "data"}}));

    call("sessionKvSet", {"s", {{"x", 1}}});
    EXPECT_EQ(value(call("sessionKvGet", {"s"})), Json({{"x", 1}}));
    call("sessionKvSet", {"s", nullptr});
    // The store is asked directly because the action answers null for a missing key and could not
    // prove the removal.
    EXPECT_EQ(sessionKv->get("s"), std::nullopt) << "null removes the key";
    EXPECT_EQ(value(call("sessionKvGet", {"s"})), nullptr);
}

TEST_F(ActionFixture, ApplicationActions) {
    services->isBetaChannel = true;
    EXPECT_EQ(value(call("appIsBeta")), true);
    // The number 1 counts as true under the reader's boolean rule, so the icon is hidden and the
    // policy becomes accessory.
    EXPECT_EQ(value(call("appToggleDockIcon", {1})), nullptr);
    EXPECT_EQ(application->activationPolicy, ActivationPolicy::accessory);
    call("appToggleDockIcon", {false});
    EXPECT_EQ(application->activationPolicy, ActivationPolicy::regular);
    EXPECT_FALSE(settings->get("hide_dock_icon").value_or(false).get<bool>()) << "the setting is not written";

    EXPECT_EQ(value(call("appQuit")), nullptr) << "no coordinator: nothing happens";
    // Created after the first appQuit, so the single "quit" recorded below can come only from the
    // second call.
    auto coordinator = std::make_shared<test::RecordingAppCoordinator>();
    test::ScopedCoordinator current(coordinator);
    EXPECT_EQ(value(call("appQuit")), nullptr);
    EXPECT_EQ(coordinator->requests(), std::vector<std::string>{"quit"});

    settings->set("export_location", "/srv/out");
    EXPECT_EQ(value(call("getExportLocation")), "/srv/out");
    settings->set("export_location", "");
    folders->downloadsFolder.reset();
    EXPECT_EQ(value(call("getExportLocation")), "");
}

TEST_F(ActionFixture, ShellActionsWithAndWithoutHooks) {
    {
        // Nothing hooked yet: questions answer false and empty lists.
        EXPECT_EQ(value(call("appUpdateTrayMenu")), nullptr);
        // Without a hook the new state has nowhere to go: the call succeeds, and the question that
        // follows still answers false.
        EXPECT_EQ(value(call("appSetIsRecordingHotkeys", {true})), nullptr);
        EXPECT_EQ(value(call("appGetIsRecordingHotkeys")), false);
        EXPECT_EQ(value(call("appUpdateGlobalShortcuts")), Json({{"failures", Json::array()}}));
        EXPECT_EQ(value(call("appGetGlobalShortcutFailures")), Json({{"failures", Json::array()}}));
    }
    // The hooks below capture these locals by reference, so they may be called only while this
    // test body runs.
    bool recording = false;
    std::vector<std::string> calls;
    const Json failure = {{"name", "capture"}, {"key", "Super+1"}, {"reason", "taken"}, {"local_fallback", false}};
    services->shell.isRecordingHotkeys = [&] { return recording; };
    services->shell.setRecordingHotkeys = [&](bool on) { recording = on; };
    services->shell.installStatusBar = [&] { calls.push_back("statusBar"); };
    services->shell.reloadGlobalShortcuts = [&] {
        calls.push_back("reload");
        return Json::array({failure});
    };
    // Reading the current failures has its own hook that records nothing, which lets the final
    // list show that asking does not reload the shortcuts.
    services->shell.currentShortcutFailures = [&] { return Json::array({failure}); };
    struct Case {
        Json args;
        bool recording;
    };
    // Missing or mistyped reads as false; 1 is true.
    for (const auto& c : std::vector<Case>{{{true}, true}, {Json::array(), false}, {{1}, true}, {{"yes"}, false},
                                           {{1}, true}, {{2}, false}}) {
        // The expected states alternate from row to row, starting from false, so a call that
        // changed nothing would be caught in whichever row it happened.
        call("appSetIsRecordingHotkeys", c.args);
        EXPECT_EQ(value(call("appGetIsRecordingHotkeys")), c.recording) << c.args.dump();
    }
    call("appUpdateTrayMenu");
    EXPECT_EQ(value(call("appUpdateGlobalShortcuts")), Json({{"failures", {failure}}}));
    EXPECT_EQ(value(call("appGetGlobalShortcutFailures")), Json({{"failures", {failure}}}));
    // One entry for the tray menu and one for the shortcut update, in call order; the calls made
    // before the hooks were set left no trace.
    EXPECT_EQ(calls, (std::vector<std::string>{"statusBar", "reload"}));
}

// Both actions show a dialog and stay pending until it is answered. Start returns a holder that is
// empty until then, which is why it is checked before being dereferenced twice.
TEST_F(ActionFixture, AlertAndConfirmAnswerFromTheDialogsCompletion) {
    // The second argument is a number, so it cannot serve as informative text and the dialog gets
    // none; the action is not refused for it.
    auto alert = start("alert", {"Saved", 3});
    EXPECT_FALSE(alert->has_value()) << "pending until dismissed";
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].request.messageText, "Saved");
    EXPECT_EQ(alerts->shown[0].request.informativeText, "");
    EXPECT_TRUE(alerts->shown[0].request.buttons.empty());
    alerts->answer(0, 0);
    ASSERT_TRUE(alert->has_value());
    EXPECT_EQ(value(**alert), nullptr);

    // The field pressed is an index into buttons; index 0 confirms and index 1 answers false.
    struct Case {
        Json args;
        std::vector<std::string> buttons;
        int pressed;
        bool result;
    };
    // A label that is not given falls back to OK or Cancel on its own, so {"Delete?", null,
    // "Delete"} shows Delete and Cancel. A message of the wrong type still opens the dialog.
    const std::vector<Case> cases = {
        {{"Delete?", "detail", "", ""}, {"OK", "Cancel"}, 0, true},
        {{"Delete?", nullptr, "Delete"}, {"Delete", "Cancel"}, 0, true},
        {{"Delete?", nullptr, "Delete", "Keep"}, {"Delete", "Keep"}, 1, false},
        {{1}, {"OK", "Cancel"}, 1, false},
    };
    for (const auto& c : cases) {
        auto confirm = start("confirm", c.args);
        EXPECT_FALSE(confirm->has_value());
        // The alert above took index 0, so the four confirm rows land at 1 to 4; the two checks
        // after the loop rely on that.
        const size_t index = alerts->shown.size() - 1;
        EXPECT_EQ(alerts->shown[index].request.buttons, c.buttons) << c.args.dump();
        alerts->answer(index, c.pressed);
        ASSERT_TRUE(confirm->has_value());
        EXPECT_EQ(value(**confirm), c.result) << c.args.dump();
    }
    EXPECT_EQ(alerts->shown[1].request.informativeText, "detail");
    EXPECT_EQ(alerts->shown[4].request.messageText, "");
}

// The alert belongs to the window of the page that asked: the platform keeps it above that window.
TEST_F(ActionFixture, AlertAndConfirmBelongToTheAskingPagesWindow) {
    auto window = makeWindow();
    for (const char* action : {"alert", "confirm"}) {
        SCOPED_TRACE(action);
        start(action, {"Delete?"}, contextFor(window));
        start(action, {"Delete?"});
        // Guards the subtraction below: the size is unsigned and would wrap around if fewer than
        // two dialogs had been shown.
        ASSERT_GE(alerts->shown.size(), 2u);
        // The dialogs of earlier rounds stay in the list, so the pair is counted from the end: in
        // the second round the four entries put it at indexes 2 and 3.
        EXPECT_EQ(alerts->shown[alerts->shown.size() - 2].request.parent.lock(), window);
        EXPECT_EQ(alerts->shown.back().request.parent.lock(), nullptr) << "a call without a window";
    }
}

TEST_F(ActionFixture, LogWritesOneDebugLineOrNothing) {
    {
        // The inner scope ends this capture before the next one with another level begins.
        test::LogCapture capture;
        call("log", {"hello", 42, {{"a", 1}}, "two\nlines"});
        // Strings are written bare and other values as JSON, joined by single spaces. The line
        // break is written as a backslash and an n, which keeps one call on one log line.
        EXPECT_EQ(capture.lines(), std::vector<std::string>{"[DEBUG][Renderer] hello 42 {\"a\":1} two\\nlines"});
    }
    test::LogCapture quiet(Logger::LogLevel::info);
    // The action still succeeds with null when the log level drops its line.
    EXPECT_EQ(value(call("log", {"dropped"})), nullptr);
    EXPECT_TRUE(quiet.lines().empty());
}

}  // namespace
}  // namespace qiro
