#pragma once
// The platform pieces the page windows are built on. The composition root builds the real ones; tests build
// headless ones. Every page window and web view controller is given one.
#include "core/EventSink.h"
#include "core/SharedInstance.h"
#include "platform/Application.h"
#include "platform/Screen.h"
#include "platform/UrlOpener.h"
#include "platform/UrlSchemeTask.h"
#include "platform/UserDefaults.h"
#include "platform/WebView.h"
#include "platform/Window.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace qiro {

struct BridgeServices;

struct WebPlatform : SharedInstance<WebPlatform> {
    std::shared_ptr<WindowFactory> windows;
    std::shared_ptr<WebViewFactory> webViews;
    std::shared_ptr<const ScreenList> screens;
    std::shared_ptr<const InputState> input;
    std::shared_ptr<UserDefaults> userDefaults;
    std::shared_ptr<Application> application;
    std::shared_ptr<UrlOpener> urlOpener;
    // Where window events go (the broadcast hub).
    std::shared_ptr<EventSink> events;
    // The application's resource folder (holding "web/index.html"); nothing when unknown.
    std::optional<std::filesystem::path> resourceDir;
    // What the pages' bridges work with (router, hub, menus, ...); required.
    std::shared_ptr<const BridgeServices> bridgeServices;
    // The "qiro-file" handler every page configuration installs; required.
    std::shared_ptr<UrlSchemeHandler> fileScheme;
};

}  // namespace qiro
