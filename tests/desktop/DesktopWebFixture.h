/*
 * Builds a working host for one test and lets pages report back through their titles. The
 * constructor prepares the folders first, then the file handler, the web view factory, the hub and
 * the bridge services, and gathers them in one shared `WebPlatform`. `page` gives that platform to
 * a new controller, and `waitForTitle` runs the desktop loop until the page's script has set the
 * expected title. A test that replaces a part of `platform`, such as `fileScheme`, does so before
 * it opens its page.
 */
#pragma once
// Pages of the host on WebKitGTK: the test pages (tests/desktop/pages) copied into a temporary resource folder,
// the real "qiro-file" handler over it, the real bridge, hub and router, and page controllers built as the
// host builds them.
#include "DesktopFixture.h"

#include "app/DesktopComposition.h"
#include "bridge/ActionRouter.h"
#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/desktop/DesktopWebView.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/StaticMimeTypes.h"
#include "support/TempDir.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/WebViewController.h"

#include <filesystem>
#include <memory>
#include <string>

namespace qiro::test {

class DesktopWebFixture {
public:
    DesktopWebFixture() {
        namespace fs = std::filesystem;
        resourceDir = dir / "resources";
        fs::create_directories(resourceDir);
        // Tests add files and links of their own under "web", so they work on a copy and leave the
        // source tree alone. The copy creates "web" itself, but its parent has to exist already.
        fs::copy(fs::path(QIRO_SOURCE_DIR) / "tests/desktop/pages/web", resourceDir / "web",
                 fs::copy_options::recursive);
        userDataDir = dir / "user";
        fs::create_directories(userDataDir / "Qiro.data");

        QiroFileSchemeHandler::Context context;
        // These lambdas capture `this` and read the folders when called, so the fixture must stay
        // at its address while the handler is in use.
        context.userDataDir = [this] { return userDataDir; };
        context.baseDataDir = [this] { return userDataDir / "Qiro.data"; };
        context.webFolder = [this] { return std::optional<fs::path>(resourceDir / "web"); };
        context.readFailureCheck = [](const fs::path&, const Error&) {};
        auto mimeTypes = std::make_shared<StaticMimeTypes>();
        mimeTypes->table = {{"html", "text/html"}, {"txt", "text/plain"}, {"png", "image/png"}};
        fileScheme =
            std::make_shared<QiroFileSchemeHandler>(context, mimeTypes, QiroFileSchemeHandler::defaultReadQueue());

        webViews = std::make_shared<DesktopWebViewFactory>((dir / "webdata").string(), &qiroFileFailureStatus);
        hub = std::make_shared<BroadcastHub>(std::make_shared<LocalNotificationCenter>(), &desktop.loop);
        auto router = std::make_shared<ActionRouter>();
        ActionRouter::registerBridgeActions(*router);
        auto services = std::make_shared<BridgeServices>();
        services->router = router;
        services->hub = hub;
        services->menus = std::make_shared<PopupMenuPresenter>(
            std::make_shared<HeadlessMenuPopUp>(), hub, [] {}, &desktop.loop);
        // The same factory goes to the bridge services and to the platform, so both work with one
        // set of web views.
        services->webViews = webViews;
        services->frontEndIndexPath = webIndexFile(resourceDir).string();
        services->loop = &desktop.loop;

        platform = std::make_shared<WebPlatform>();
        platform->webViews = webViews;
        platform->events = hub;
        platform->resourceDir = resourceDir;
        platform->bridgeServices = services;
        platform->fileScheme = fileScheme;
    }

    // A page at the route (and query), loading.
    std::shared_ptr<WebViewController> page(const std::string& route, std::optional<std::string> query = std::nullopt) {
        auto controller = std::make_shared<WebViewController>(WebViewRoute{route, std::move(query), std::nullopt},
                                                              makeWinId(), false, false, platform);
        // Called for its effect, not its result. A test that needs `setPreparedProcess` builds its
        // own controller, to set it before this call.
        controller->view();
        return controller;
    }
    static std::shared_ptr<DesktopWebView> viewOf(const std::shared_ptr<WebViewController>& page) {
        return std::dynamic_pointer_cast<DesktopWebView>(page->webView());
    }
    // Runs the loop until the page's title starts with `prefix`; the title then.
    std::string waitForTitle(const std::shared_ptr<WebViewController>& page, const std::string& prefix) {
        auto view = viewOf(page);
        // `rfind` from position 0 matches only at the start: "ping:" accepts "ping:pong" but not
        // "a ping:". The wait's result is dropped, so the caller has to check the returned title.
        desktop.runUntil([&] { return view->title().rfind(prefix, 0) == 0; }, seconds(60), "title " + prefix);
        return view->title();
    }

    // Declared first and so destroyed last: the hub and the services hold the address of its loop.
    DesktopLoop desktop;
    TempDir dir;
    std::filesystem::path resourceDir;
    std::filesystem::path userDataDir;
    std::shared_ptr<QiroFileSchemeHandler> fileScheme;
    std::shared_ptr<DesktopWebViewFactory> webViews;
    std::shared_ptr<BroadcastHub> hub;
    std::shared_ptr<WebPlatform> platform;
};

}  // namespace qiro::test
