#pragma once
// The menu bar: the application, File, Edit, View, Window and Help menus with localized titles and fixed key
// equivalents. Items for the pages broadcast an event to every page (and the in-process observers); items for the
// application itself are standard actions for the first responder. Rebuilt after the language changes. Main
// thread.
#include "core/EventSink.h"

#include <functional>
#include <memory>
#include <string>

namespace qiro {

class LocalizationService;
class MainLoop;
class MainMenuHost;
class UrlOpener;

class MainMenuBuilder {
public:
    struct Collaborators {
        std::shared_ptr<MainMenuHost> host;
        std::shared_ptr<const LocalizationService> strings;
        std::shared_ptr<EventSink> events;
        std::shared_ptr<UrlOpener> urlOpener;
        // Asks the updater to check now; empty in a build that cannot check (Check Update is then disabled).
        std::function<void()> checkForUpdates;
        // The product web site, "https://..." without a trailing slash; Feedback opens "<base>/contact". Anything
        // else (a build without a web site) disables Feedback and Homepage.
        std::string websiteBase;
        MainLoop* loop = nullptr;
    };

    // Throws std::invalid_argument when a collaborator is missing.
    explicit MainMenuBuilder(Collaborators c);

    // Builds the whole tree and installs it, replacing the previous menu bar.
    void build();
    // The event with [] and {"win_id": "__native__"} to every page.
    void broadcastNativeEvent(const std::string& event);

private:
    Collaborators c_;
};

}  // namespace qiro
