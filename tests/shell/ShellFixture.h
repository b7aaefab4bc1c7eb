/*
 * Gives shell tests a hand-driven world in which the code under test runs against fakes and its
 * effects become lines of text. JournalEventSink and RecordingShellCapturePort append to one
 * shared vector, so a test can compare both what happened and in which order across them.
 * ShellFixture builds the fakes, ties the hot key registrar to the menus and hands the same
 * objects to each manager it makes. A test sets the fakes' fields, acts, turns the loop, and then
 * reads the journal with take(), which also empties it for the next step.
 */
#pragma once
// A virtual-clock main loop, the headless shell platform and one journal in which the event sink, the capture
// port and the menus write every call in order.
#include "core/Dispatch.h"
#include "foundation/SettingsService.h"
#include "platform/headless/HeadlessHotKeys.h"
#include "platform/headless/HeadlessMenuTracking.h"
#include "platform/headless/HeadlessWindow.h"
#include "shell/Accelerator.h"
#include "shell/GlobalHotkeyManager.h"
#include "shell/ShellCapturePort.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qiro::test {

using Journal = std::shared_ptr<std::vector<std::string>>;

// Every emit as "emit <event> <args> <win_id>".
class JournalEventSink final : public EventSink {
public:
    explicit JournalEventSink(Journal journal) : journal_(std::move(journal)) {}
    void emit(const std::string& event, const Json& args, const Json& configs,
              const std::optional<std::string>& target = std::nullopt) override {
        // configs without a win_id gives an empty field, so the line then ends in a space unless a
        // target follows. An event with a target gains a suffix, such as "emit x [] main to
        // editor".
        journal_->push_back("emit " + event + " " + args.dump() + " " + configs.value("win_id", std::string()) +
                            (target ? " to " + *target : ""));
    }
    void broadcastSettingsUpdated(const std::vector<std::string>& keys) override {
        // The key list is the single argument, so the keys {"theme"} arrive as [["theme"]], one
        // array inside another.
        emit("settings_updated", Json::array({Json(keys)}), Json{{"win_id", "__native__"}});
    }

private:
    Journal journal_;
};

class RecordingShellCapturePort final : public ShellCapturePort {
public:
    explicit RecordingShellCapturePort(Journal journal) : journal_(std::move(journal)) {}
    void runCapture(CaptureType type, bool hide, std::optional<PreFreezeSnapshot> preFreeze) override {
        note(std::string("runCapture ") + captureTypeRawValue(type) + (hide ? " hide" : " keep") + " " +
             (preFreeze ? preFreeze->url.string() : "none"));
    }
    void runOCRCapture(bool hide) override { note(std::string("runOCRCapture") + (hide ? " hide" : " keep")); }
    void captureDuringMenuTracking() override { note("captureDuringMenuTracking"); }
    void openLocalImage(const std::string& path) override { note("openLocalImage " + path); }
    void reopenClosedCapture() override { note("reopenClosedCapture"); }
    CaptureOutcome<PreFreezeSnapshot> capturePreFreezeSnapshot() override {
        // Noted before the error check, so a failed attempt leaves the same line as a successful
        // one.
        note("snapshot");
        if (snapshotError) return Error("Capture", -7, *snapshotError);
        return PreFreezeSnapshot{1, "/frozen.png"};
    }
    // The yes-or-no queries write nothing; otherwise exact journal comparisons would depend on how
    // often the code asks.
    bool screenCaptureAccessGranted() override { return accessGranted; }
    bool clipboardHasImage() override { return clipboardImage; }
    std::optional<std::string> saveClipboardImageToTempFile() override {
        note("saveClipboardImageToTempFile");
        return clipboardFile;
    }
    bool hasAnyCapture() override { return anyCapture; }

    bool accessGranted = true;
    std::optional<std::string> snapshotError;
    bool clipboardImage = false;
    std::optional<std::string> clipboardFile;
    bool anyCapture = false;

private:
    void note(const std::string& line) { journal_->push_back(line); }
    Journal journal_;
};

struct ShellFixture {
    ShellFixture() {
        settings->set("locale", "en");
        menus->journal = [j = journal](const std::string& line) { j->push_back(line); };
        // A Carbon press made while a menu tracks arrives when the menus have ended.
        registrar->setHoldPresses([m = menus.get()] { return m->anyTracking(); });
        // Registrar and menus point at each other here. Raw pointers keep that from becoming a
        // cycle of shared owners that would never be freed, but they are valid only while the two
        // objects live.
        menus->onAllEnded = [r = registrar.get()] { r->deliverHeld(); };
    }

    std::shared_ptr<GlobalHotkeyManager> makeManager(std::function<bool()> capturesTaken = {}) {
        GlobalHotkeyManager::Collaborators c;
        c.capturesTaken = std::move(capturesTaken);
        c.registrar = registrar;
        c.keyMonitor = keyMonitor;
        c.menuTracking = menus;
        c.keyboard = keyboard;
        c.capture = capture;
        c.settings = settings;
        c.events = events;
        // The manager gets the address of this fixture's loop, so it must not be used once the
        // fixture is gone.
        c.loop = &loop;
        return GlobalHotkeyManager::make(c);
    }

    void setHotkeys(const Json& list) { settings->set("hotkeys", list); }
    std::vector<std::string> take() {
        // Copied, then cleared in place: the recorders share this vector, so a new one in its
        // place would not receive their lines.
        auto out = *journal;
        journal->clear();
        return out;
    }

    // Members are built in this order and destroyed in reverse. The loop comes first because
    // scoped and menus are given it, dir precedes settings, input precedes menus, and journal
    // precedes the two recorders that share it.
    MainLoop loop;
    ScopedMainLoop scoped{loop};
    LogCapture logs;
    TempDir dir;
    Journal journal = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<JournalEventSink> events = std::make_shared<JournalEventSink>(journal);
    // Settings writes are announced elsewhere, so they do not enter the journal.
    std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>(
        dir.path(), std::make_shared<JournalEventSink>(std::make_shared<std::vector<std::string>>()));
    std::shared_ptr<HeadlessHotKeyRegistrar> registrar = std::make_shared<HeadlessHotKeyRegistrar>();
    std::shared_ptr<HeadlessLocalKeyMonitor> keyMonitor = std::make_shared<HeadlessLocalKeyMonitor>();
    std::shared_ptr<HeadlessInputState> input = std::make_shared<HeadlessInputState>();
    std::shared_ptr<HeadlessMenuTracking> menus = std::make_shared<HeadlessMenuTracking>(loop, input);
    std::shared_ptr<HeadlessKeyboardState> keyboard = std::make_shared<HeadlessKeyboardState>();
    std::shared_ptr<RecordingShellCapturePort> capture = std::make_shared<RecordingShellCapturePort>(journal);
};

inline InputEvent keyDown(uint32_t keyCode, uint32_t flags, bool repeat = false) {
    InputEvent e;
    e.type = InputEventType::keyDown;
    e.keyCode = keyCode;
    e.modifierFlags = flags;
    e.isAutoRepeat = repeat;
    return e;
}

}  // namespace qiro::test
