#pragma once
// Turns the in-process broadcast notices into the native toolbar's actions: captures of every kind, opening an
// image from the clipboard or a file, opening the editor on a task, reopening the last capture, showing the
// toolbar, the history or the about tab, and re-laying the toolbar out after a settings change. A notice posted
// on another thread (settings writes come from workers) is handled on the main loop; capture and open rows start
// on a later turn. Every other event is ignored.
#include "core/Json.h"
#include "core/MainLoop.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qiro {

class ShellCapturePort;

class ToolbarEventDispatcher {
public:
    // What the toolbar's own parts do for the dispatcher; an empty hook does nothing.
    struct Hooks {
        std::function<void()> showToolbar;  // visible, key, front-most, application activated
        std::function<void()> applySize;    // the window takes the size "use_small_toolbar" asks for
        std::function<void()> reloadLocalization;
        std::function<void()> applyLabels;
        std::function<void()> openImageFromFile;       // the open panel, then the chosen image as a task
        std::function<void()> openImageFromClipboard;  // the clipboard's image as a task
    };

    ToolbarEventDispatcher(MainLoop& loop, std::shared_ptr<ShellCapturePort> capture, Hooks hooks);

    // The notice's user information {"event", "args", "originWinId"}; any thread.
    void handleNotice(const Json& userInfo);
    // One event (main thread).
    void dispatch(const std::string& event, const Json& args);
    void applySettings(const Json& changedKeys);

private:
    void task(std::function<void()> body);

    MainLoop& loop_;
    std::shared_ptr<ShellCapturePort> capture_;
    Hooks hooks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qiro
