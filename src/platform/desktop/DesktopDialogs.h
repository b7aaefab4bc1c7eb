#pragma once
// Alerts (GtkMessageDialog) and the open panel (GtkFileChooserNative), answered through their completions on the
// main loop once the user is done; nothing waits in a nested loop. Main thread only.
#include "platform/Alert.h"
#include "platform/FolderChooser.h"

namespace qiro {

class DesktopAlertPresenter final : public AlertPresenter {
public:
    // The first button is the default one (placed last, where GTK puts the affirmative button). Escape or the
    // window's close answers the last button when there are several (the cancel of a confirmation), else the
    // only one. The alert is titled with the application's name and kept above the window it belongs to.
    void present(const AlertRequest& request, std::function<void(int buttonIndex)> completion) override;
};

class DesktopFolderChooser final : public FolderChooser {
public:
    // Folders when directories may be chosen and files may not, else files. Only the accept button is an answer:
    // Escape and closing cancel (GTK then still reports the selection, which is ignored).
    void choose(const OpenPanelOptions& options,
                std::function<void(std::vector<std::filesystem::path>)> completion) override;
};

}  // namespace qiro
