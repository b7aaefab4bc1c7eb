/*
 * Supplies recording and in-memory doubles for what an AppCoordinator depends on, so a test can
 * make one, drive it and compare what it asked for. The recording classes hold a reference to the
 * harness's one steps list, so entries from different collaborators keep their relative order.
 * CoordinatorHarness fills a WebPlatform, installs it as the shared one and puts the previous one
 * back when it ends. makeCoordinator passes the same doubles on, so anything a test sets on a
 * public member beforehand is already in place when the coordinator is made.
 */
#pragma once
// A coordinator over the headless web platform whose every outside step is recorded, in order, in one list.
#include "app/AppCoordinator.h"
#include "app/BuildInfo.h"
#include "app/CoordinatorServices.h"
#include "bridge/ActionRouter.h"
#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "core/Dispatch.h"
#include "core/EventSink.h"
#include "core/FileIO.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/HeadlessReopenChannel.h"
#include "platform/headless/HeadlessScreens.h"
#include "platform/headless/HeadlessWebView.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "platform/headless/RecordingUrlOpener.h"
#include "platform/headless/StaticBundleInfo.h"
#include "support/LogCapture.h"
#include "support/PageHarness.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/ToolbarWindowHosting.h"
#include "web/WebPlatform.h"

#include <functional>
#include <string>
#include <vector>

namespace qiro::test {

using Steps = std::vector<std::string>;

// Holds the step list by reference, so the list must outlive the toolbar. The activate flag is
// only recorded: the headless window is made key and ordered front with either value.
class RecordingToolbar final : public ToolbarWindowHosting {
public:
    RecordingToolbar(Steps& steps, std::shared_ptr<HeadlessWindow> window) : steps_(steps), window_(std::move(window)) {}
    std::shared_ptr<Window> window() const override { return window_; }
    void show(bool activate) override {
        steps_.push_back(std::string("toolbar show activate=") + (activate ? "true" : "false"));
        window_->makeKeyAndOrderFront();
    }
    void applySize() override { steps_.push_back("toolbar applySize"); }
    const std::shared_ptr<HeadlessWindow>& headlessWindow() const { return window_; }

private:
    Steps& steps_;
    std::shared_ptr<HeadlessWindow> window_;
};

class RecordingServices final : public CoordinatorServices {
public:
    explicit RecordingServices(Steps& steps) : steps_(steps) {}
    void restoreSavedLocations() override { add("restoreSavedLocations"); }
    void ensureCaptureAccess() override { add("ensureCaptureAccess"); }
    void buildMainMenu() override {
        add("buildMainMenu");
        // Runs in the middle of the coordinator's start, after the menu step is recorded, so a
        // test can act while the start is still under way. The check is needed because calling an
        // empty std::function throws.
        if (duringStart) duringStart();
    }
    void installStatusItem() override { add("installStatusItem"); }
    void reloadHotkeys() override { add("reloadHotkeys"); }
    void startUsagePing() override { add("startUsagePing"); }
    void startUpdater() override { add("startUpdater"); }
    void seedBuiltinPresets() override { add("seedBuiltinPresets"); }
    void startMaintenance() override { add("startMaintenance"); }
    void stopUsagePing() override { add("stopUsagePing"); }
    void stopMaintenance() override { add("stopMaintenance"); }
    void stopAccessingAll() override { add("stopAccessingAll"); }
    void unregisterHotkeys() override { add("unregisterHotkeys"); }
    std::shared_ptr<ToolbarWindowHosting> makeToolbarWindow(bool native) override {
        add(std::string("makeToolbarWindow native=") + (native ? "true" : "false"));
        // The member keeps the newest toolbar for the test to inspect. A second call replaces it,
        // and the earlier one then lives only as long as its other owners.
        toolbar = std::make_shared<RecordingToolbar>(
            steps_, std::make_shared<HeadlessWindow>(WindowKind::panel, Rect(0, 0, 400, 60), WindowChrome{}));
        return toolbar;
    }
    void openFileAsTask(const std::string& path, OpenFileCompletion completion) override {
        add("openFileAsTask " + path);
        // The completion runs before openFileAsTask returns. Without a taskIdFor function it
        // receives nullopt, as it does when that function returns nullopt for the path.
        completion(taskIdFor ? taskIdFor(path) : std::nullopt);
    }
    // False means nothing is pending, and the completion is dropped without being called. True
    // means it is held in exportCompletions until the test runs it; no timer here enforces the
    // limit. The limit is written in whole milliseconds, so two seconds is recorded as
    // "waitForPendingExports 2000ms".
    bool waitForPendingExports(Duration limit, std::function<void()> completion) override {
        add("waitForPendingExports " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) + "ms");
        if (!exportsRunning) return false;
        exportCompletions.push_back(std::move(completion));
        return true;
    }

    // A plain query, answered from dataMove without adding a step, so asking it more than once
    // does not alter the expected list.
    DataFolderMove recordedDataMove(const std::string& dataDir) override {
        (void)dataDir;
        return dataMove;
    }
    bool resumeDataMove(const std::string& dataDir, std::function<void()> whenOver) override {
        add("resumeDataMove " + dataDir);
        // The move stays open until the test calls the stored function, which lets it check what
        // the coordinator does before and after the end.
        moveEnds.push_back(std::move(whenOver));
        return true;
    }

    std::function<void()> duringStart;
    std::function<std::optional<std::string>(const std::string&)> taskIdFor;
    // What the record of an unfinished data-folder move says, and the ends of the moves resumed.
    DataFolderMove dataMove = DataFolderMove::none;
    std::vector<std::function<void()>> moveEnds;
    std::shared_ptr<RecordingToolbar> toolbar;
    bool exportsRunning = false;
    std::vector<std::function<void()>> exportCompletions;

private:
    void add(std::string step) { steps_.push_back(std::move(step)); }
    Steps& steps_;
};

// There is no system scheme underneath: after "system" is set, effectiveScheme gives nullopt
// rather than light or dark.
class RecordingAppearance final : public Appearance {
public:
    explicit RecordingAppearance(Steps& steps) : steps_(steps) {}
    std::optional<ColorScheme> effectiveScheme() const override { return forced; }
    void setAppearance(std::optional<ColorScheme> scheme) override {
        forced = scheme;
        // The empty case is tested first, because reading *scheme without a value is undefined.
        steps_.push_back(std::string("appearance ") +
                         (!scheme ? "system" : *scheme == ColorScheme::dark ? "dark" : "light"));
    }
    // Observers are discarded, so setAppearance notifies nobody.
    void addChangeObserver(std::function<void()>) override {}
    std::optional<ColorScheme> forced;

private:
    Steps& steps_;
};

class RecordingApplication final : public Application {
public:
    explicit RecordingApplication(Steps& steps) : steps_(steps) {}
    // Activations are counted instead of listed, so they do not appear among the steps.
    void activate(bool) override { ++activations; }
    void setActivationPolicy(ActivationPolicy policy) override {
        steps_.push_back(policy == ActivationPolicy::accessory ? "activationPolicy accessory"
                                                               : "activationPolicy regular");
    }
    int activations = 0;

private:
    Steps& steps_;
};

// Records the installation, then hands the handler to a headless channel that tests can reach
// through the public member.
class RecordingReopenChannel final : public ReopenChannel {
public:
    explicit RecordingReopenChannel(Steps& steps) : steps_(steps) {}
    void install(Handler handler) override {
        steps_.push_back("installReopenHandler");
        channel.install(std::move(handler));
    }
    HeadlessReopenChannel channel;

private:
    Steps& steps_;
};

// Everything a coordinator needs, over its own temporary folder, virtual-clock loop and headless web platform.
// Several may live at once (tables); the newest is the installed one.
class CoordinatorHarness {
public:
    CoordinatorHarness() : scoped(loop) {
        std::filesystem::create_directories(tmp / "res" / "web");
        writeWholeFile(tmp / "res" / "web" / "index.html", "<html></html>");
        platform->windows = windows;
        platform->webViews = webViews;
        platform->screens = screens;
        platform->input = input;
        platform->userDefaults = defaults;
        platform->application = app;
        // The opener and the input state also go to the bridge services below, so both routes end
        // in the same objects and a test has one place to look.
        platform->urlOpener = opener;
        platform->events = events;
        platform->resourceDir = tmp / "res";
        platform->fileScheme = std::make_shared<QiroFileSchemeHandler>(
            QiroFileSchemeHandler::contextFor(nullptr, tmp / "res" / "web"), nullptr,
            QiroFileSchemeHandler::defaultReadQueue());
        auto bridge = headlessBridgeServices(hub, webViews, (tmp.path() / "res" / "web" / "index.html").string(), loop);
        bridge->urlOpener = opener;
        bridge->input = input;
        platform->bridgeServices = bridge;
        // The two rectangles differ in height, 900 against 875, so code that takes one for the
        // other gives a different number.
        screens->setScreens({{1, Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 875), 2}});
        // Done once the platform is filled, so code that asks for the shared one finds it
        // complete. Harnesses must end in reverse order of creation: if A and then B are made, B
        // remembers A's platform, and ending A first would let B later put A's platform back.
        previousPlatform = WebPlatform::setShared(platform);
        settings = std::make_shared<SettingsService>(tmp / "base", events);
        paths = std::make_shared<PathService>(tmp / "base", settings);
        buildInfo = std::make_shared<BuildInfo>(bundle, defaults);
    }
    // The first run lets queued work finish while the coordinator is still held; the second runs
    // what its release has queued, while the loop and the doubles still exist. The shared platform
    // is put back last, so teardown still sees this harness's own. The reset drops only the
    // harness's reference, so a test must not keep the returned pointer longer than the harness.
    ~CoordinatorHarness() {
        loop.runUntilIdle();
        coordinator.reset();
        loop.runUntilIdle();
        WebPlatform::setShared(previousPlatform);
    }
    // A copy would share recorders that refer to the original's steps and a hub that points to the
    // original's loop.
    CoordinatorHarness(const CoordinatorHarness&) = delete;
    CoordinatorHarness& operator=(const CoordinatorHarness&) = delete;

    // Each call makes a new coordinator over the same doubles, and steps is not cleared in
    // between. The previous one is released by the harness only after the new one has been made.
    std::shared_ptr<AppCoordinator> makeCoordinator() {
        AppCoordinator::Dependencies d;
        d.settings = settings;
        d.paths = paths;
        d.application = app;
        d.appearance = appearance;
        d.reopenChannel = reopen;
        d.buildInfo = buildInfo;
        d.webPlatform = platform;
        d.events = events;
        d.services = services;
        // Nothing really quits: the request becomes a step, and the optional hook lets a test
        // react to it. The capture of this ties the coordinator to the harness's lifetime.
        d.requestTermination = [this] {
            steps.push_back("requestTermination");
            if (onTerminationRequest) onTerminationRequest();
        };
        coordinator = AppCoordinator::make(std::move(d));
        return coordinator;
    }

    // A data folder that can be created and written.
    std::string writableDataDir() const { return (tmp / "chosen" / "Qiro.data").string(); }
    // A data folder below a plain file: it can never be created, whoever runs the test.
    std::string unwritableDataDir() const {
        // Permission bits would not stop root, but a plain file cannot serve as a parent directory
        // for anyone.
        writeWholeFile(tmp / "plain", "x");
        return (tmp / "plain" / "Qiro.data").string();
    }

    // Gives null when the window is null or of another class, so check the result before using it.
    // The web view overload below behaves the same.
    static std::shared_ptr<HeadlessWindow> headless(const std::shared_ptr<Window>& w) {
        return std::dynamic_pointer_cast<HeadlessWindow>(w);
    }
    static std::shared_ptr<HeadlessWebView> headless(const std::shared_ptr<WebView>& v) {
        return std::dynamic_pointer_cast<HeadlessWebView>(v);
    }

    // Declaration order matters here, as members are built downwards and destroyed upwards. The
    // folder outlives the objects that use paths in it, loop exists before scoped and hub take it,
    // and steps exists before the recorders that refer to it.
    TempDir tmp;
    MainLoop loop;
    ScopedMainLoop scoped;
    LogCapture logs;
    Steps steps;
    std::shared_ptr<HeadlessWindowFactory> windows = std::make_shared<HeadlessWindowFactory>();
    std::shared_ptr<HeadlessWebViewFactory> webViews = std::make_shared<HeadlessWebViewFactory>();
    std::shared_ptr<HeadlessScreens> screens = std::make_shared<HeadlessScreens>();
    std::shared_ptr<HeadlessInputState> input = std::make_shared<HeadlessInputState>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<BroadcastHub> hub =
        std::make_shared<BroadcastHub>(std::make_shared<LocalNotificationCenter>(), &loop);
    std::shared_ptr<WebPlatform> platform = std::make_shared<WebPlatform>();
    std::shared_ptr<WebPlatform> previousPlatform;
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<PathService> paths;
    std::shared_ptr<StaticBundleInfo> bundle = std::make_shared<StaticBundleInfo>();
    std::shared_ptr<BuildInfo> buildInfo;
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>(steps);
    std::shared_ptr<RecordingAppearance> appearance = std::make_shared<RecordingAppearance>(steps);
    std::shared_ptr<RecordingApplication> app = std::make_shared<RecordingApplication>(steps);
    std::shared_ptr<RecordingReopenChannel> reopen = std::make_shared<RecordingReopenChannel>(steps);
    std::function<void()> onTerminationRequest;
    std::shared_ptr<AppCoordinator> coordinator;
};

}  // namespace qiro::test
