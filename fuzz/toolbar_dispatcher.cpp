// Feeds arbitrary broadcast notices to the native toolbar's dispatcher: the input as JSON when it parses (else as a
// string), used as the notice's user information, and also as the "args" of every event the dispatcher knows.
// Nothing may crash, and the editor may open only on a task id that is a single path component.
#include "core/MainLoop.h"
#include "core/PathComponent.h"
#include "foundation/AppCoordinatorAccess.h"
#include "foundation/Logger.h"
#include "shell/ShellCapturePort.h"
#include "shell/ToolbarEventDispatcher.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class NullLogSink final : public qiro::LogSink {
public:
    void write(qiro::LogType, const std::string&) override {}
};

const char* const kEvents[] = {"show_about",
                               "reopen_closed_capture",
                               "show_toolbar",
                               "open_history",
                               "settings_updated",
                               "to_capture_screen",
                               "to_capture_window",
                               "to_capture_area",
                               "to_capture_ocr",
                               "capture_screen",
                               "capture_window",
                               "capture_area",
                               "capture_ocr",
                               "do_capture",
                               "open_from_clipboard",
                               "open_from_file",
                               "hotkey"};

// Traps when the editor is asked for on an id that is not a single path component.
class CheckingCoordinator final : public qiro::AppCoordinatorAccess {
public:
    void openEditor(const std::string& taskId) override {
        if (!qiro::isSinglePathComponent(taskId)) __builtin_trap();
    }
    void showToolbar() override {}
    void toggleToolbarSize() override {}
    void showSettings() override {}
    void showSettingsTab(std::optional<qiro::SettingsTab>) override {}
    void showHistory() override {}
    void openPinToTop(const std::string&) override {}
    void showStartWindow() override {}
    void openFiles(const std::vector<std::string>&) override {}
    void handleReopen() override {}
    void quit() override {}
    std::shared_ptr<qiro::ToolbarWindowHosting> toolbarWindow() override { return nullptr; }
    std::shared_ptr<qiro::OCRWindowController> ocrWindow() override { return nullptr; }
};

struct Fixture {
    Fixture() : scoped(loop) {
        qiro::Logger::setShared(
            std::make_shared<qiro::Logger>(std::make_shared<NullLogSink>(), qiro::Logger::LogLevel::debug));
        qiro::AppCoordinatorAccess::setShared(coordinator);
        dispatcher = std::make_unique<qiro::ToolbarEventDispatcher>(
            loop, std::make_shared<qiro::FunctionShellCapturePort>(qiro::FunctionShellCapturePort::Functions{}),
            qiro::ToolbarEventDispatcher::Hooks{});
    }
    qiro::MainLoop loop;
    qiro::ScopedMainLoop scoped;
    std::shared_ptr<CheckingCoordinator> coordinator = std::make_shared<CheckingCoordinator>();
    std::unique_ptr<qiro::ToolbarEventDispatcher> dispatcher;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture f;
    const std::string text(reinterpret_cast<const char*>(data), size);
    qiro::Json value = qiro::Json::parse(text, nullptr, false);
    if (value.is_discarded()) value = qiro::Json(qiro::isValidUtf8(text) ? text : std::string("x"));
    f.dispatcher->handleNotice(value);
    for (const char* event : kEvents) {
        f.dispatcher->handleNotice(qiro::Json{{"event", event}, {"args", value}});
        f.dispatcher->handleNotice(qiro::Json{{"event", event}, {"args", qiro::Json::array({value})}});
    }
    f.loop.runUntilIdle();
    return 0;
}
