#pragma once
// Process entry and composition root (`qiro [FILE...]`): becomes the one running copy of the user or hands its
// files to it, builds the services on the real platform, makes them the shared instances, runs the application's
// life cycle on the main loop (real clock) and ends cleanly on SIGINT or SIGTERM.
#include <filesystem>
#include <memory>

namespace qiro {

class Environment;
class EventSink;
class LocalizationService;
class LocalKvService;
class PathService;
class SessionKvService;
class SettingsService;
class UserFolders;

// The user defaults (window frames and switches) in the base folder.
inline constexpr const char* kUserDefaultsFileName = "user_defaults.json";

// The services the process shares, built in dependency order.
struct HostServices {
    std::filesystem::path userDataDir;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<PathService> paths;
    std::shared_ptr<LocalKvService> localKv;
    std::shared_ptr<SessionKvService> sessionKv;
    std::shared_ptr<LocalizationService> localization;  // follows the setting "locale"
};

class HostProcess {
public:
    static int runMain(int argc, char** argv);

    // Resolves the base folder and opens the stores over the given platform; installs nothing.
    static HostServices buildServices(const Environment& env, const UserFolders& folders,
                                      std::shared_ptr<EventSink> events);
    // Makes the services the shared instances.
    static void installShared(const HostServices& services);
};

}  // namespace qiro
