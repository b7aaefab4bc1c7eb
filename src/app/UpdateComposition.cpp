/*
 * Turns the build's compiled facts into a connected set of update services and gives the host the
 * calls that start and stop them. The identity is made first because the API client asks it for
 * the client id, and the API client comes before the usage ping that is built on it. The update
 * service shares only the transport, loop and pool with them. At shutdown both are stopped and
 * then waited for under one common deadline.
 */
#include "app/UpdateComposition.h"

#include "app/BuildFacts.h"
#include "app/BuildInfo.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/linux/FeedUpdater.h"
#include "platform/linux/SystemFacts.h"
#include "update/AppTelemetryService.h"
#include "update/AppUpdateService.h"
#include "update/HollwickClientIdentity.h"

namespace qiro {

namespace {

// Maps an empty text to nothing, so later code tests for presence instead of length. `text` must
// not be null, since its first character is read.
std::optional<std::string> nonEmpty(const char* text) {
    return text[0] == '\0' ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

UpdateFacts compiledUpdateFacts() {
    return {nonEmpty(QIRO_UPDATE_SERVER), nonEmpty(QIRO_API_SERVER),
            ClientParamAlphabets{QIRO_CLIENT_ALPHABET_FROM, QIRO_CLIENT_ALPHABET_TO}};
}

UpdateServices installUpdates(const HostServices& services, const Environment& env, std::shared_ptr<BuildInfo> build,
                              const UpdateFacts& facts, std::shared_ptr<HttpTransport> transport, MainLoop& loop,
                              Executor& pool) {
    UpdateServices u;
    const auto clientIdFile = services.userDataDir / "_qo_client_id";
    // The lambda holds its own copy of the path, so the identity does not depend on `services`
    // staying alive.
    u.identity = std::make_shared<HollwickClientIdentity>([clientIdFile] { return clientIdFile; });
    if (!facts.alphabets.isValid()) {
        // A build with a broken pair would send a parameter the server cannot read; it sends it unsubstituted.
        logError("API", "client alphabets are not orderings of the 62 letters and digits; substitution off");
    }
    HollwickClientFacts clientFacts{build->appVersion(),       build->buildNumber(), build->isBetaChannel(),
                                    build->bundleIdentifier(), linuxSystemVersion(), localeIdentifierFrom(env)};
    const auto apiServer = HollwickAPIClient::resolveBaseURL(env.get("HW_API_SERVER"), facts.apiServer);
    // Logged only when both servers are missing; a build with just one of them passes silently
    // here.
    if (!facts.updateServer && !apiServer) {
        logInfo("Update", "this build has no update or API server configured: no update checks, no usage ping");
    }
    // The client id is read when the API client calls back, not here, and the captured pointer
    // keeps the identity alive for as long as the callback exists.
    u.apiClient = std::make_shared<HollwickAPIClient>(
        apiServer, transport, seconds(15),
        [identity = u.identity] {
            return HollwickClientInfo{identity->clientId(), linuxMachineName()};
        },
        std::move(clientFacts), facts.alphabets);
    u.telemetry = std::make_shared<AppTelemetryService>(loop, pool, u.apiClient);
    // The setting is read anew at each call of the lambda. The updater factory holds `loop` and
    // `pool` by reference, so both must outlive the update service.
    u.updates = std::make_shared<AppUpdateService>(
        AppUpdateService::Facts{build->updatePublicKey(), facts.updateServer, build->isBetaChannel()},
        [settings = services.settings] { return settings->get("auto_update"); },
        [transport, &loop, &pool, build](std::weak_ptr<SoftwareUpdaterDelegate> delegate) {
            return std::make_shared<FeedUpdater>(transport, loop, pool, build->buildNumber(), std::move(delegate));
        });

    // Published last, so an exception while building leaves the earlier shared instances in place.
    HollwickClientIdentity::setShared(u.identity);
    HollwickAPIClient::setShared(u.apiClient);
    AppTelemetryService::setShared(u.telemetry);
    AppUpdateService::setShared(u.updates);
    return u;
}

void startUsagePing(const UpdateServices& updates) { updates.telemetry->start(); }

void startUpdater(const UpdateServices& updates) { updates.updates->start(); }

void stopUsagePing(const UpdateServices& updates) { updates.telemetry->stop(); }

// Both services are stopped before either wait, so one does not keep working while the other is
// waited for. The limit covers the two waits together: of 1000 ms, a ping that takes 300 leaves
// 700 for the updater.
bool finishUpdateChecks(const UpdateServices& updates, std::chrono::milliseconds limit) {
    updates.telemetry->stop();
    updates.updates->stop();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const bool pingDone = updates.telemetry->waitForChecks(limit);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The updater's wait stands first because `&&` would skip it after a ping that timed out. The
    // clamp turns an overrun deadline into a wait of zero.
    return updates.updates->waitForChecks(std::max(left, std::chrono::milliseconds(0))) && pingDone;
}

}  // namespace qiro
