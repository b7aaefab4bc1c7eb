/*
 * Checks a feed for a newer version, on a repeating timer or on demand, and reports each outcome
 * to a delegate. Both routes queue the same work on one target, and that work runs without the
 * mutex, which guards only the timer and the state flags. Queued work holds the updater weakly, so
 * the updater must be owned by a shared_ptr or its checks do nothing. Stopping is final: it raises
 * a cancel flag shared with every queued or running check, and nothing lowers it again.
 */
#include "platform/linux/FeedUpdater.h"

#include "core/UrlText.h"
#include "platform/linux/UpdateFeed.h"

namespace qiro {

namespace {

UpdateCheckOutcome failed(std::string currentVersion, std::string description, int code = -1) {
    UpdateCheckOutcome outcome;
    outcome.currentVersion = std::move(currentVersion);
    outcome.error = Error("Update", code, std::move(description));
    return outcome;
}

}  // namespace

FeedUpdater::FeedUpdater(std::shared_ptr<HttpTransport> transport, MainLoop& loop, Executor& pool,
                         std::string currentVersion, std::weak_ptr<SoftwareUpdaterDelegate> delegate)
    : transport_(std::move(transport)),
      loop_(loop),
      currentVersion_(std::move(currentVersion)),
      delegate_(std::move(delegate)),
      target_(checks_, pool) {}

FeedUpdater::~FeedUpdater() {
    // A running check holds a strong reference, so destruction waits for it and may take place on
    // the thread that ran it.
    std::lock_guard lock(mutex_);
    if (timer_) timer_->cancel();
    cancel_->store(true);
}

bool FeedUpdater::automaticallyChecksForUpdates() const {
    std::lock_guard lock(mutex_);
    return automatic_;
}

void FeedUpdater::setAutomaticallyChecksForUpdates(bool on) {
    std::lock_guard lock(mutex_);
    automatic_ = on;
    // Dropping the timer leaves a check already under way alone, since the cancel flag is
    // untouched. Switching on again builds a new timer, which begins with kFirstCheck.
    if (!on && timer_) {
        timer_->cancel();
        timer_.reset();
    } else if (on && started_) {
        scheduleLocked();
    }
}

void FeedUpdater::start() {
    std::lock_guard lock(mutex_);
    if (started_ || stopped_) return;
    started_ = true;
    if (automatic_) scheduleLocked();
}

// The caller must hold mutex_. An existing timer is kept, so repeated calls never leave two
// running.
void FeedUpdater::scheduleLocked() {
    if (timer_ || stopped_) return;
    timer_ = std::make_unique<RepeatingTimer>(loop_, target_, kFirstCheck, kCheckInterval,
                                              [weak = weak_from_this(), cancel = cancel_] {
                                                  if (auto self = weak.lock()) self->runCheck(cancel);
                                              });
    timer_->start();
}

// Works before start() and with automatic checks off; only stop() blocks it.
void FeedUpdater::checkForUpdates() {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    target_.async([weak = weak_from_this(), cancel = cancel_] {
        if (auto self = weak.lock()) self->runCheck(cancel);
    });
}

void FeedUpdater::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    cancel_->store(true);
}

bool FeedUpdater::waitForChecks(std::chrono::milliseconds limit) { return checks_.wait(limit); }

void FeedUpdater::runCheck(const std::shared_ptr<const std::atomic<bool>>& cancel) const {
    const auto delegate = delegate_.lock();
    // Without a delegate, or once cancelled, the check ends silently and makes no request.
    if (!delegate || cancel->load()) return;
    delegate->updaterDidFinishCheck(check(cancel));
}

// Turns each failure into an outcome that carries the error and the current version. The feed
// address and the current version are checked first, so a bad configuration costs no network
// traffic.
UpdateCheckOutcome FeedUpdater::check(const std::shared_ptr<const std::atomic<bool>>& cancel) const {
    const auto delegate = delegate_.lock();
    const std::string feed = delegate ? delegate->feedURLString() : std::string();
    if (feed.empty()) return failed(currentVersion_, "no server configured");
    const auto parts = splitUrl(feed);
    if (!parts || parts->scheme != "https" || !parts->authority || !authorityHost(*parts->authority)) {
        return failed(currentVersion_, "feed address is not https");
    }
    if (!isDottedVersion(currentVersion_)) {
        return failed(currentVersion_, "current build number is not a dotted number");
    }
    HttpRequest request;
    request.url = feed;
    request.timeout = kFeedTimeout;
    // The same flag that stop() raises, so a request in progress can be cut short.
    request.cancel = cancel;
    HttpResult result = transport_->get(request);
    if (const auto* error = std::get_if<Error>(&result)) {
        UpdateCheckOutcome outcome;
        outcome.currentVersion = currentVersion_;
        outcome.error = *error;
        return outcome;
    }
    const auto& response = std::get<HttpAnswer>(result);
    // The transport hands over a 404 or 500 as a normal answer, so the status has to be judged
    // here before the body is parsed.
    if (response.status < 200 || response.status > 299) {
        return failed(currentVersion_, "bad status " + std::to_string(response.status));
    }
    std::optional<std::string> version;
    try {
        // Parse errors arrive as exceptions and keep their own error, while a feed that parses but
        // names no version falls through to the check below.
        version = greatestFeedVersion(response.body);
    } catch (const ErrorException& e) {
        UpdateCheckOutcome outcome;
        outcome.currentVersion = currentVersion_;
        outcome.error = e.error();
        return outcome;
    }
    if (!version) return failed(currentVersion_, "no version in feed");
    UpdateCheckOutcome outcome;
    outcome.feedVersion = version;
    outcome.currentVersion = currentVersion_;
    // Strictly greater: an equal or older feed version is still reported, but not as an update.
    outcome.updateAvailable = compareDottedVersions(*version, currentVersion_) > 0;
    return outcome;
}

}  // namespace qiro
