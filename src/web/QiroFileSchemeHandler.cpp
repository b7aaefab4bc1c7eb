#include "web/QiroFileSchemeHandler.h"

#include "core/Ascii.h"
#include "platform/SecurityScopedBookmarks.h"

#include "core/Json.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "web/QiroFileAccessPolicy.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <new>

namespace qiro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchemeErrorDomain = "QiroFileSchemeHandler.SchemeError";

// A decoded path may carry control characters: such a path is written as a JSON string so that it cannot break or
// forge a log line; ordinary paths keep the plain text.
std::string loggablePath(const std::string& path) {
    const bool plain = std::none_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    return plain ? path : toScriptString(path);
}

}  // namespace

struct QiroFileSchemeHandler::Budget {
    size_t used = 0;
    std::deque<std::weak_ptr<Transfer>> waiting;
    // The large responses holding a slot, how many of them each page holds, and those waiting for one.
    size_t largeStreaming = 0;
    std::map<uint64_t, size_t> slotsOfPage;
    std::deque<std::weak_ptr<Transfer>> largeWaiting;

    // A page that holds a slot waits for its own to end before it takes another (a request of no known page is a
    // page of its own).
    bool mayTakeSlot(const std::optional<uint64_t>& page) const {
        return largeStreaming < kLargeResponseSlots && (!page || !slotsOfPage.contains(*page));
    }
    void takeSlot(const std::optional<uint64_t>& page) {
        ++largeStreaming;
        if (page) ++slotsOfPage[*page];
    }
    void giveSlotBack(const std::optional<uint64_t>& page) {
        --largeStreaming;
        if (!page) return;
        if (auto it = slotsOfPage.find(*page); it != slotsOfPage.end() && --it->second == 0) slotsOfPage.erase(it);
    }
    // Lets the waiting transfers read again (posted to the main loop when a transfer ends).
    std::function<void()> wake;
};

QiroFileSchemeHandler::QiroFileSchemeHandler(Context context, std::shared_ptr<const MimeTypes> mimeTypes,
                                             Executor& readQueue)
    : context_(std::move(context)),
      mimeTypes_(std::move(mimeTypes)),
      readQueue_(readQueue),
      budget_(std::make_shared<Budget>()) {}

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
Error QiroFileSchemeHandler::readFailedError(const std::string& what) {
    return Error(kSchemeErrorDomain, 2, "readFailed: " + what, nullptr, "SchemeError");
}
Error QiroFileSchemeHandler::tooLargeError() {
    return Error(kSchemeErrorDomain, 3, "tooLarge", nullptr, "SchemeError");
}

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

size_t QiroFileSchemeHandler::bytesInFlight() const { return budget_->used; }

size_t QiroFileSchemeHandler::largeResponsesStreaming() const { return budget_->largeStreaming; }

size_t QiroFileSchemeHandler::largeResponsesWaiting() const {
    return static_cast<size_t>(std::count_if(budget_->largeWaiting.begin(), budget_->largeWaiting.end(),
                                             [](const auto& weak) { return !weak.expired(); }));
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
    const std::string ext = asciiLowercase(extension);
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

struct QiroFileSchemeHandler::Transfer {
    // Where the transfer stands, on the main loop. A read worker sees `reading` alone, which the main loop leaves
    // as it is until the read's piece (or its refusal) comes back.
    enum class Phase {
        // Between reads: the next one goes once its reader is less than kPiecesAhead pieces behind.
        ready,
        // A read on its way to a worker (the first one opens the file), or its piece on its way back.
        reading,
        // In line for room in the bytes in flight (Budget::waiting).
        awaitingRoom,
        // Large and without a slot, its file closed, in line for one (Budget::largeWaiting).
        awaitingSlot,
        // The whole body and its finish handed over; the request stays until its reader took the last pieces.
        draining,
    };

    std::shared_ptr<UrlSchemeTask> task;
    std::string path;
    std::vector<std::string> roots;
    std::string url;
    // Compared with the opened file by identity.
    std::vector<std::string> privateFiles;
    std::optional<QiroFileAccessPolicy::OpenFile> file;
    // The storage of the pieces, handed to the main loop with each piece and back with the next read.
    std::string buffer;
    Phase phase = Phase::ready;
    // Fixed at the start: whether the task's reader tells when it takes a piece, and the task's page.
    bool paced = false;
    std::optional<uint64_t> page;
    // Set on the main loop once the opened file is found large (then the transfer holds a slot unless it waits
    // for one); read by the worker of a later read.
    bool large = false;
    // Main loop only: the sizes of the pieces handed over that the reader has not taken yet, and what the read on
    // its way counts in the budget.
    std::deque<size_t> untaken;
    size_t reserved = 0;
    // What this transfer counts in flight goes back when it ends, however it ends (always on the main loop).
    std::shared_ptr<Budget> budget;

    bool holdsSlot() const { return large && phase != Phase::awaitingSlot; }

    // The next read's size: a whole piece before the file is opened (its size unknown), else what is left of it.
    size_t nextPieceSize() const {
        if (!file) return kChunkSize;
        return static_cast<size_t>(std::min<uint64_t>(kChunkSize, file->size() - file->offset()));
    }

    ~Transfer() {
        if (!budget) return;
        size_t held = reserved;
        for (size_t size : untaken) held += size;
        budget->used -= held;
        if (holdsSlot()) budget->giveSlotBack(page);
        const bool roomMade = held > 0 && !budget->waiting.empty();
        const bool slotMade = holdsSlot() && !budget->largeWaiting.empty();
        if ((roomMade || slotMade) && budget->wake) MainLoop::shared().async(budget->wake);
    }
};

void QiroFileSchemeHandler::startTask(const std::shared_ptr<UrlSchemeTask>& task) {
    if (!task) return;
    {
        std::lock_guard guard(lock_);
        activeTasks_.emplace(task, nullptr);
    }
    const auto url = task->requestUrl();
    if (!url) return failTask(task, badRequestError());
    const auto path = QiroFileAccessPolicy::validatedPath(*url);
    if (!path) return failTask(task, badRequestError());
    // The roots of this request, normalized once for both checks.
    const auto roots = QiroFileAccessPolicy::normalizeRoots(allowedRoots());
    if (!QiroFileAccessPolicy::isWithin(*path, roots) || isPrivateFile(*path)) {
        logWarn("QiroFile", "denied path=" + loggablePath(*path));
        return failTask(task, notAllowedError());
    }
    auto transfer = std::make_shared<Transfer>();
    transfer->task = task;
    transfer->path = *path;
    transfer->roots = roots;
    transfer->url = *url;
    transfer->privateFiles = privateFiles();
    transfer->budget = budget_;
    if (!budget_->wake) {
        budget_->wake = [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->resumeWaiting();
        };
    }
    {
        std::lock_guard guard(lock_);
        auto it = activeTasks_.find(task);
        if (it == activeTasks_.end()) return;
        it->second = transfer;
    }
    transfer->paced = task->observeReader(readerSignalsFor(transfer));
    transfer->page = task->pageId();
    readOn(std::move(transfer));
}

UrlSchemeTask::ReaderSignals QiroFileSchemeHandler::readerSignalsFor(const std::shared_ptr<Transfer>& transfer) {
    // The task keeps the signals: they hold the handler and the transfer weakly, as the transfer holds the task.
    auto signal = [weak = weak_from_this(), weakTransfer = std::weak_ptr<Transfer>(transfer)](bool left) {
        MainLoop::shared().async([weak, weakTransfer, left] {
            auto self = weak.lock();
            auto transfer = weakTransfer.lock();
            if (!self || !transfer) return;
            if (left) {
                // Nobody reads what would come: the reads end here.
                self->stopTask(transfer->task);
                return;
            }
            if (!transfer->untaken.empty()) {
                self->budget_->used -= transfer->untaken.front();
                transfer->untaken.pop_front();
            }
            // The reader took the last piece of a finished body: the transfer ends, giving back its slot.
            if (transfer->phase == Transfer::Phase::draining && transfer->untaken.empty()) {
                self->stopTask(transfer->task);
            }
            // Those waiting for room come first.
            self->resumeWaiting();
            self->readOn(std::move(transfer));
        });
    };
    return {[signal] { signal(false); }, [signal] { signal(true); }};
}

void QiroFileSchemeHandler::readOn(std::shared_ptr<Transfer> transfer) {
    if (transfer->phase != Transfer::Phase::ready) return;
    if (transfer->paced && transfer->untaken.size() >= kPiecesAhead) return;
    if (!isActive(transfer->task)) return;
    const size_t need = transfer->nextPieceSize();
    if (!budget_->waiting.empty() || budget_->used + need > kBytesInFlight) {
        // Its turn comes when pieces in flight are taken or their requests end.
        transfer->phase = Transfer::Phase::awaitingRoom;
        budget_->waiting.push_back(transfer);
        return;
    }
    budget_->used += need;
    transfer->reserved = need;
    transfer->phase = Transfer::Phase::reading;
    queueRead(std::move(transfer));
}

void QiroFileSchemeHandler::resumeWaiting() {
    admitWaitingLarge();
    auto& waiting = budget_->waiting;
    while (!waiting.empty()) {
        auto transfer = waiting.front().lock();
        if (!transfer) {
            waiting.pop_front();
            continue;
        }
        const size_t need = transfer->nextPieceSize();
        if (budget_->used + need > kBytesInFlight) return;
        waiting.pop_front();
        transfer->phase = Transfer::Phase::ready;
        // Its place in the queue is its turn: it reads now unless it ended or its reader is behind meanwhile.
        if (transfer->paced && transfer->untaken.size() >= kPiecesAhead) continue;
        if (!isActive(transfer->task)) continue;
        budget_->used += need;
        transfer->reserved = need;
        transfer->phase = Transfer::Phase::reading;
        queueRead(std::move(transfer));
    }
}

void QiroFileSchemeHandler::takeSlotOrWait(std::shared_ptr<Transfer> transfer) {
    // The read that opened the file read nothing: its reservation goes back.
    transfer->phase = Transfer::Phase::ready;
    budget_->used -= transfer->reserved;
    transfer->reserved = 0;
    if (isActive(transfer->task)) {
        transfer->large = true;
        // With a slot free, every transfer still waiting is of a page holding one (admitWaitingLarge has run
        // whenever a slot came free): this one goes ahead of them unless its own page holds one too.
        if (budget_->mayTakeSlot(transfer->page)) {
            budget_->takeSlot(transfer->page);
        } else {
            // Nothing of it is held while it waits, not even its descriptor: it is opened again in its turn.
            transfer->file.reset();
            transfer->phase = Transfer::Phase::awaitingSlot;
            budget_->largeWaiting.push_back(transfer);
        }
    }
    resumeWaiting();
    readOn(std::move(transfer));
}

void QiroFileSchemeHandler::admitWaitingLarge() {
    auto& waiting = budget_->largeWaiting;
    std::vector<std::shared_ptr<Transfer>> admitted;
    for (auto it = waiting.begin(); it != waiting.end() && budget_->largeStreaming < kLargeResponseSlots;) {
        // A waiting transfer is held by its task's entry alone: one stopped meanwhile is gone.
        auto transfer = it->lock();
        if (!transfer || !isActive(transfer->task)) {
            it = waiting.erase(it);
            continue;
        }
        // One of a page that holds a slot keeps its place until that slot comes back.
        if (!budget_->mayTakeSlot(transfer->page)) {
            ++it;
            continue;
        }
        it = waiting.erase(it);
        budget_->takeSlot(transfer->page);
        transfer->phase = Transfer::Phase::ready;
        admitted.push_back(std::move(transfer));
    }
    for (auto& transfer : admitted) readOn(std::move(transfer));
}

void QiroFileSchemeHandler::queueRead(std::shared_ptr<Transfer> transfer) {
    readQueue_.async([weak = weak_from_this(), transfer = std::move(transfer)]() mutable {
        if (auto self = weak.lock()) {
            self->readNextPiece(std::move(transfer));
        } else {
            MainLoop::shared().async([transfer = std::move(transfer)] {});
        }
    });
}

void QiroFileSchemeHandler::stopTask(const std::shared_ptr<UrlSchemeTask>& task) {
    decltype(activeTasks_)::node_type ended;  // released outside the lock
    std::lock_guard guard(lock_);
    ended = activeTasks_.extract(task);
}

bool QiroFileSchemeHandler::isActive(const std::shared_ptr<UrlSchemeTask>& task) const {
    std::lock_guard guard(lock_);
    return activeTasks_.count(task) != 0;
}

std::vector<std::string> QiroFileSchemeHandler::privateFiles() const {
    if (!context_.userDataDir) return {};
    const fs::path base = context_.userDataDir();
    if (base.empty()) return {};
    return {(base / kBookmarkSecretFileName).string()};
}

void QiroFileSchemeHandler::readNextPiece(std::shared_ptr<Transfer> transfer) {
    // A stopped task stops the reading; its hold goes back to the main loop.
    if (!isActive(transfer->task)) {
        MainLoop::shared().async([transfer = std::move(transfer)] {});
        return;
    }
    std::optional<HttpResponse> response;
    std::string piece;
    try {
        if (!transfer->file) {
            transfer->file.emplace(QiroFileAccessPolicy::open(transfer->path, &transfer->roots, transfer->privateFiles));
            if (transfer->file->size() > kMaxResponseBytes) return refuseTooLarge(std::move(transfer));
        }
        // A large file found at its opening goes back for a slot before its response.
        if (!transfer->large && transfer->file->size() > kLargeResponseBytes) {
            MainLoop::shared().async([weak = weak_from_this(), transfer = std::move(transfer)]() mutable {
                if (auto self = weak.lock()) self->takeSlotOrWait(std::move(transfer));
            });
            return;
        }
        // The response goes with the first piece, read from the file's start.
        if (transfer->file->offset() == 0) {
            HttpResponse first;
            first.url = transfer->url;
            first.statusCode = 200;
            first.httpVersion = "HTTP/1.1";
            std::string ext = fs::path(transfer->path).extension().string();
            if (!ext.empty()) ext.erase(0, 1);
            first.headers = {
                {"Content-Type", mimeType(ext)},
                {"Content-Length", std::to_string(transfer->file->size())},
                {"Access-Control-Allow-Origin", "*"},
                {"Cache-Control", "no-store"},
            };
            response = std::move(first);
        }
        transfer->file->readNext(transfer->buffer, kChunkSize);
        piece = std::move(transfer->buffer);
    } catch (const ErrorException& e) {
        return readFailed(std::move(transfer), e.error());
    } catch (const std::bad_alloc&) {
        return readFailed(std::move(transfer), Error::fromErrno(ENOMEM, ""));
    } catch (const std::exception& e) {
        return readFailed(std::move(transfer), readFailedError(e.what()));
    } catch (...) {
        return readFailed(std::move(transfer), readFailedError("unknown exception"));
    }
    MainLoop::shared().async([weak = weak_from_this(), transfer = std::move(transfer), response = std::move(response),
                            piece = std::move(piece)]() mutable {
        if (auto self = weak.lock()) self->deliverPiece(std::move(transfer), std::move(response), std::move(piece));
    });
}

void QiroFileSchemeHandler::readFailed(std::shared_ptr<Transfer> transfer, const Error& error) {
    if (!isActive(transfer->task)) {
        // Its reader left (or it was stopped) while it was read: nobody waits for it, and a file gone with the
        // page that asked for it (a capture's still image) is no failure.
        MainLoop::shared().async([transfer = std::move(transfer)] {});
        return;
    }
    try {
        logWarn("QiroFile", "read failed " + transfer->path + ": " + error.description);
        if (context_.readFailureCheck) context_.readFailureCheck(fs::path(transfer->path), error);
    } catch (...) {
        // The task is still answered below.
    }
    MainLoop::shared().async([weak = weak_from_this(), transfer = std::move(transfer), error] {
        if (auto self = weak.lock()) self->failTask(transfer->task, error);
    });
}

void QiroFileSchemeHandler::deliverPiece(std::shared_ptr<Transfer> transfer, std::optional<HttpResponse> response,
                                         std::string piece) {
    transfer->phase = Transfer::Phase::ready;
    // The read's reservation becomes the piece, counted until its reader takes it (a reader that does not tell
    // its pace takes it as it is handed over).
    budget_->used -= transfer->reserved;
    transfer->reserved = 0;
    const auto task = transfer->task;
    const bool done = transfer->file->atEnd();
    // A reader that tells its pace keeps the last pieces too: a finished transfer stays until it took them.
    const bool drains = done && transfer->paced && !(piece.empty() && transfer->untaken.empty());
    decltype(activeTasks_)::node_type ended;
    {
        std::lock_guard guard(lock_);
        if (activeTasks_.count(task) == 0) return resumeWaiting();
        if (done && !drains) ended = activeTasks_.extract(task);
    }
    if (response) task->didReceiveResponse(*response);
    if (!piece.empty()) {
        if (transfer->paced) {
            budget_->used += piece.size();
            transfer->untaken.push_back(piece.size());
        }
        task->didReceiveData(piece);
    }
    if (done) {
        transfer->phase = Transfer::Phase::draining;
        transfer->file.reset();
        task->didFinish();
        return resumeWaiting();
    }
    transfer->buffer = std::move(piece);
    resumeWaiting();
    // This piece is handed over: read the next one unless the reader is too far behind.
    readOn(std::move(transfer));
}

void QiroFileSchemeHandler::refuseTooLarge(std::shared_ptr<Transfer> transfer) {
    // Not an access failure: nothing goes to the data-folder access check.
    logWarn("QiroFile", "refused path=" + loggablePath(transfer->path) + ": " + std::to_string(transfer->file->size()) +
                            " bytes, over the limit of " + std::to_string(kMaxResponseBytes) +
                            " bytes for one response");
    transfer->file.reset();
    MainLoop::shared().async([weak = weak_from_this(), transfer = std::move(transfer)] {
        if (auto self = weak.lock()) self->failTask(transfer->task, tooLargeError());
    });
}

void QiroFileSchemeHandler::failTask(const std::shared_ptr<UrlSchemeTask>& task, const Error& error) {
    decltype(activeTasks_)::node_type ended;
    {
        std::lock_guard guard(lock_);
        ended = activeTasks_.extract(task);
    }
    if (ended.empty()) return;
    task->didFail(error);
}

}  // namespace qiro
