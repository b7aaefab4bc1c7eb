#pragma once
// Wires the update checks: the HTTP transport, the client identity and API client (moved by HW_API_SERVER), the
// usage ping and the update service with its feed updater, from the build's update facts.
#include "app/HostProcess.h"
#include "core/Dispatch.h"
#include "update/HollwickAPIClient.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class AppTelemetryService;
class AppUpdateService;
class BuildInfo;
class Environment;
class HollwickClientIdentity;
class HttpTransport;

// The build's servers and alphabets; the public key and bundle identifier come with the package (BuildInfo).
struct UpdateFacts {
    std::optional<std::string> updateServer;  // nothing: no feed server
    std::optional<std::string> apiServer;     // nothing: no API server unless HW_API_SERVER names one
    ClientParamAlphabets alphabets;
};

// The facts this executable was configured with.
UpdateFacts compiledUpdateFacts();

struct UpdateServices {
    std::shared_ptr<HollwickClientIdentity> identity;
    std::shared_ptr<HollwickAPIClient> apiClient;
    std::shared_ptr<AppTelemetryService> telemetry;
    std::shared_ptr<AppUpdateService> updates;
};

// How long the host waits, after its main loop has ended, for an update check still in flight.
inline constexpr std::chrono::milliseconds kUpdateCheckShutdownWait{1000};

// Builds the update services over `transport` and makes them the shared instances; starts nothing. The feed updater
// is made only when the update service starts with a real public key.
UpdateServices installUpdates(const HostServices& services, const Environment& env, std::shared_ptr<BuildInfo> build,
                              const UpdateFacts& facts, std::shared_ptr<HttpTransport> transport, MainLoop& loop,
                              Executor& pool);

// The coordinator's hooks.
void startUsagePing(const UpdateServices& updates);
void startUpdater(const UpdateServices& updates);
void stopUsagePing(const UpdateServices& updates);

// After the main loop: stops the ping and the updater, aborting checks in flight, and waits at most `limit` for
// them. True when none is left.
bool finishUpdateChecks(const UpdateServices& updates, std::chrono::milliseconds limit = kUpdateCheckShutdownWait);

}  // namespace qiro
