#include "web/QiroFileSchemeHandler.h"

#include "platform/SecurityScopedBookmarks.h"

#include "foundation/DataDirAccessReporter.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "web/QiroFileAccessPolicy.h"

#include <algorithm>
#include <cctype>

namespace qiro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchemeErrorDomain = "QiroFileSchemeHandler.SchemeError";

std::mutex gSharedMutex;
std::shared_ptr<QiroFileSchemeHandler> gShared;

std::string lowerCased(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

class NoMimeTypes final : public MimeTypes {
public:
    std::optional<std::string> preferredMimeType(const std::string&) const override { return std::nullopt; }
};

}  // namespace

QiroFileSchemeHandler::QiroFileSchemeHandler(Context context, std::shared_ptr<const MimeTypes> mimeTypes,
                                             Executor& readQueue)
    : context_(std::move(context)), mimeTypes_(std::move(mimeTypes)), readQueue_(readQueue) {}

std::shared_ptr<QiroFileSchemeHandler> QiroFileSchemeHandler::shared() {
    std::lock_guard guard(gSharedMutex);
    if (!gShared) {
        gShared = std::make_shared<QiroFileSchemeHandler>(contextFor(PathService::sharedIfInstalled(), std::nullopt),
                                                          std::make_shared<NoMimeTypes>(), defaultReadQueue());
    }
    return gShared;
}

void QiroFileSchemeHandler::setShared(std::shared_ptr<QiroFileSchemeHandler> handler) {
    std::lock_guard guard(gSharedMutex);
    gShared = std::move(handler);
}

QiroFileSchemeHandler::Context QiroFileSchemeHandler::contextFor(std::shared_ptr<const PathService> paths,
                                                                 std::optional<fs::path> webFolder) {
    Context context;
    if (paths) {
        context.userDataDir = [paths] { return paths->userDataDir(); };
        context.baseDataDir = [paths] { return paths->baseDataDir(); };
    }
    context.webFolder = [webFolder] { return webFolder; };
    context.readFailureCheck = [](const fs::path& file, const Error& error) {
        DataDirAccessReporter::reportIfInsideDataDirLenient(DataDirAccessOperation::read, file, error);
    };
    return context;
}

Executor& QiroFileSchemeHandler::defaultReadQueue() {
    static ConcurrentQueue queue("qiro-file.read");
    return queue;
}

Error QiroFileSchemeHandler::badRequestError() { return Error(kSchemeErrorDomain, 0, "badRequest", nullptr, "SchemeError"); }
Error QiroFileSchemeHandler::notAllowedError() { return Error(kSchemeErrorDomain, 1, "notAllowed", nullptr, "SchemeError"); }

void QiroFileSchemeHandler::addAllowedRoot(const std::string& standardizedPath) {
    std::lock_guard guard(lock_);
    allowedExtraRoots_.insert(standardizedPath);
}

std::set<std::string> QiroFileSchemeHandler::allowedExtraRoots() const {
    std::lock_guard guard(lock_);
    return allowedExtraRoots_;
}

size_t QiroFileSchemeHandler::activeTaskCount() const {
    std::lock_guard guard(lock_);
    return activeTasks_.size();
}

std::vector<std::string> QiroFileSchemeHandler::allowedRoots() const {
    std::vector<std::string> roots;
    if (context_.userDataDir) {
        const fs::path base = context_.userDataDir();
        if (!base.empty()) roots.push_back((base / "_qo_tmp").string());
    }
    if (context_.baseDataDir) {
        const fs::path data = context_.baseDataDir();
        if (!data.empty()) roots.push_back(data.string());
    }
    if (context_.webFolder) {
        if (auto web = context_.webFolder(); web && !web->empty()) roots.push_back(web->string());
    }
    const auto extra = allowedExtraRoots();
    roots.insert(roots.end(), extra.begin(), extra.end());
    return roots;
}

bool QiroFileSchemeHandler::isPrivateFile(const std::string& normalizedPath) const {
    // A granted folder may contain the base folder; its signing secret must still never reach a page.
    if (!context_.userDataDir) return false;
    const fs::path base = context_.userDataDir();
    if (base.empty()) return false;
    return normalizedPath == QiroFileAccessPolicy::normalize((base / kBookmarkSecretFileName).string());
}

std::string QiroFileSchemeHandler::mimeType(const std::string& extension) const {
    const std::string ext = lowerCased(extension);
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "gif") return "image/gif";
    if (ext == "bmp") return "image/bmp";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "json") return "application/json";
    if (mimeTypes_) {
        if (auto type = mimeTypes_->preferredMimeType(extension)) return *type;
    }
    return "application/octet-stream";
}

void QiroFileSchemeHandler::startTask(const std::shared_ptr<UrlSchemeTask>& task) {
    if (!task) return;
    {
        std::lock_guard guard(lock_);
        activeTasks_.insert(task);
    }
    const auto url = task->requestUrl();
    if (!url) return failTask(task, badRequestError());
    const auto path = QiroFileAccessPolicy::validatedPath(*url);
    if (!path) return failTask(task, badRequestError());
    // The roots of this request, normalized once for both checks.
    const auto roots = QiroFileAccessPolicy::normalizeRoots(allowedRoots());
    if (!QiroFileAccessPolicy::isWithin(*path, roots) || isPrivateFile(*path)) {
        logWarn("QiroFile", "denied path=" + *path);
        return failTask(task, notAllowedError());
    }
    std::weak_ptr<QiroFileSchemeHandler> weak = weak_from_this();
    // The task is a platform object: the worker passes its hold on to the main loop instead of dropping it.
    std::shared_ptr<UrlSchemeTask> held = task;
    readQueue_.async([weak, path = *path, roots, url = *url, task = std::move(held)]() mutable {
        if (auto self = weak.lock()) {
            self->readAndRespond(path, roots, url, std::move(task));
        } else {
            MainLoop::shared().async([task = std::move(task)] {});
        }
    });
}

void QiroFileSchemeHandler::stopTask(const std::shared_ptr<UrlSchemeTask>& task) {
    std::lock_guard guard(lock_);
    activeTasks_.erase(task);
}

void QiroFileSchemeHandler::readAndRespond(const std::string& path, const std::vector<std::string>& roots,
                                           const std::string& url, std::shared_ptr<UrlSchemeTask> task) {
    std::weak_ptr<QiroFileSchemeHandler> weak = weak_from_this();
    std::shared_ptr<std::string> body;
    try {
        body = std::make_shared<std::string>(QiroFileAccessPolicy::readFileWithinNormalizedRoots(path, roots));
    } catch (const ErrorException& e) {
        const Error error = e.error();
        logWarn("QiroFile", "read failed " + path + ": " + error.description);
        if (context_.readFailureCheck) context_.readFailureCheck(fs::path(path), error);
        MainLoop::shared().async([weak, task = std::move(task), error] {
            if (auto self = weak.lock()) self->failTask(task, error);
        });
        return;
    }
    HttpResponse response;
    response.url = url;
    response.statusCode = 200;
    response.httpVersion = "HTTP/1.1";
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    response.headers = {
        {"Content-Type", mimeType(ext)},
        {"Content-Length", std::to_string(body->size())},
        {"Access-Control-Allow-Origin", "*"},
        {"Cache-Control", "no-store"},
    };
    MainLoop::shared().async([weak, task = std::move(task), response = std::move(response), body] {
        if (auto self = weak.lock()) self->finishTask(task, response, *body);
    });
}

void QiroFileSchemeHandler::failTask(const std::shared_ptr<UrlSchemeTask>& task, const Error& error) {
    {
        std::lock_guard guard(lock_);
        if (activeTasks_.erase(task) == 0) return;
    }
    task->didFail(error);
}

void QiroFileSchemeHandler::finishTask(const std::shared_ptr<UrlSchemeTask>& task, const HttpResponse& response,
                                       const std::string& body) {
    {
        std::lock_guard guard(lock_);
        if (activeTasks_.erase(task) == 0) return;
    }
    task->didReceiveResponse(response);
    task->didReceiveData(body);
    task->didFinish();
}

}  // namespace qiro
