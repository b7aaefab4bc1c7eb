#pragma once
// The one application coordinator: brings the host up in a fixed order, owns every page window, opens windows on
// request, answers reopen requests and tidies up at quit. Main thread only.
#include "app/CoordinatorServices.h"
#include "foundation/AppCoordinatorAccess.h"
#include "platform/SingleInstance.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

class Appearance;
class Application;
class BuildInfo;
class EditorWindowController;
class EventSink;
class HistoryWindowController;
class PathService;
class PinToTopWindowController;
class SettingsService;
class SettingsWindowController;
class StartWindowController;
struct WebPlatform;

class AppCoordinator final : public AppCoordinatorAccess, public std::enable_shared_from_this<AppCoordinator> {
public:
    struct Dependencies {
        std::shared_ptr<SettingsService> settings;
        std::shared_ptr<PathService> paths;
        std::shared_ptr<Application> application;
        std::shared_ptr<Appearance> appearance;
        // Null: no other copy can reach this one.
        std::shared_ptr<ReopenChannel> reopenChannel;
        std::shared_ptr<const BuildInfo> buildInfo;
        // What the page windows are built on.
        std::shared_ptr<WebPlatform> webPlatform;
        // Where "open_from_file" goes (the broadcast hub).
        std::shared_ptr<EventSink> events;
        std::shared_ptr<CoordinatorServices> services;
        // Asks the application to terminate (the delegate's should-terminate path).
        std::function<void()> requestTermination;
    };

    // Builds the coordinator; it installs nothing (the composition root makes it the shared one).
    static std::shared_ptr<AppCoordinator> make(Dependencies dependencies);
    ~AppCoordinator() override;

    // The start-up sequence; runs once. Files and reopen requests that come in while it runs are handled at its end,
    // in order.
    void start();
    // At quit: stops the usage ping and the maintenance timers, ends folder access, unregisters the hot keys.
    void shutdown();
    // "base_data_dir" when it is a non-empty text, else the default data folder.
    std::filesystem::path baseDataDirURL() const;
    bool dataDirReady() const { return dataDirReady_; }

    // AppCoordinatorAccess
    void showToolbar() override;
    void openEditor(const std::string& taskId) override;
    void toggleToolbarSize() override;
    void showSettings() override;
    void showSettingsTab(std::optional<SettingsTab> tab) override;
    void showHistory() override;
    void openPinToTop(const std::string& taskId) override;
    void showStartWindow() override;
    void openFiles(const std::vector<std::string>& paths) override;
    void handleReopen() override;
    void quit() override;
    std::shared_ptr<ToolbarWindowHosting> toolbarWindow() override { return toolbarWindow_; }
    std::shared_ptr<OCRWindowController> ocrWindow() override;

    // The windows it owns (each released when it closes, apart from the toolbar and the OCR window).
    const std::shared_ptr<StartWindowController>& startWindow() const { return startWindow_; }
    const std::shared_ptr<SettingsWindowController>& settingsWindow() const { return settingsWindow_; }
    const std::shared_ptr<HistoryWindowController>& historyWindow() const { return historyWindow_; }
    const std::map<std::string, std::shared_ptr<EditorWindowController>>& editorWindows() const {
        return editorWindows_;
    }
    const std::map<std::string, std::shared_ptr<PinToTopWindowController>>& pinWindows() const { return pinWindows_; }

private:
    explicit AppCoordinator(Dependencies dependencies);
    void prepareDataDir();
    // Prepares the data folder now, or once the move an earlier run left unfinished is over.
    void prepareDataDirAfterMove(CoordinatorServices::DataFolderMove move);
    void createToolbarWindowIfNeeded();
    void handleRequest(const ReopenRequest& request);
    // During start-up: keeps `work` for its end. Otherwise false.
    bool deferDuringStart(std::function<void()> work);
    template <class Controller>
    std::function<void()> clearOnClose(std::shared_ptr<Controller> AppCoordinator::*field);

    Dependencies deps_;
    std::shared_ptr<ToolbarWindowHosting> toolbarWindow_;
    std::shared_ptr<StartWindowController> startWindow_;
    std::shared_ptr<SettingsWindowController> settingsWindow_;
    std::shared_ptr<HistoryWindowController> historyWindow_;
    std::shared_ptr<OCRWindowController> ocrWindow_;
    std::map<std::string, std::shared_ptr<EditorWindowController>> editorWindows_;
    std::map<std::string, std::shared_ptr<PinToTopWindowController>> pinWindows_;
    bool dataDirReady_ = false;
    // A move an earlier run left unfinished is being finished; the data folder is prepared when it is over.
    bool movingDataDir_ = false;
    bool started_ = false;
    bool starting_ = false;
    std::vector<std::function<void()>> deferred_;
};

}  // namespace qiro
