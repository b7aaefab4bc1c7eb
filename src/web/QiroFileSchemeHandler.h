#pragma once
// The "qiro-file" scheme: serves files below the allowed folders to the pages, read off the main loop.
#include "core/Dispatch.h"
#include "core/Error.h"
#include "core/SharedInstance.h"
#include "platform/MimeTypes.h"
#include "platform/UrlSchemeTask.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qiro {

class PathService;

class QiroFileSchemeHandler final : public UrlSchemeHandler,
                                    public SharedInstance<QiroFileSchemeHandler>,
                                    public std::enable_shared_from_this<QiroFileSchemeHandler> {
public:
    static constexpr const char* kScheme = "qiro-file";

    // What the handler asks of the host at every request.
    struct Context {
        std::function<std::filesystem::path()> userDataDir;
        // The current data folder (the "base_data_dir" setting, else "Qiro.data" in the base folder).
        std::function<std::filesystem::path()> baseDataDir;
        // The front-end's "web" resource folder, when it exists.
        std::function<std::optional<std::filesystem::path>()> webFolder;
        // The data-folder access check after a failed read (reports only what the lenient rule allows).
        std::function<void(const std::filesystem::path& file, const Error& error)> readFailureCheck;
    };

    // The host's folders from the path service, and the lenient data-folder access check of a failed read.
    static Context contextFor(std::shared_ptr<const PathService> paths,
                              std::optional<std::filesystem::path> webFolder);

    // `readQueue` runs the file reads (several at once); answers go to the main loop. The composition root installs
    // the process's handler (`shared()`) and hands it to the page windows through their platform.
    QiroFileSchemeHandler(Context context, std::shared_ptr<const MimeTypes> mimeTypes, Executor& readQueue);

    // A concurrent queue for reads, shared by handlers that are given no other.
    static Executor& defaultReadQueue();

    // The largest piece of a file handed to a task at once. A file is read a piece at a time, the next only after
    // the previous one was handed over on the main loop, so the handler holds at most one piece of a request.
    static constexpr size_t kChunkSize = size_t{1} << 20;
    // A task whose reader tells its pace (UrlSchemeTask::observeReader) is handed at most this many pieces its
    // reader has not taken yet; the next read waits until the reader takes one, so a page that reads slowly, or
    // not at all, holds the reads back instead of piling the file up in memory. Its request ends once the reader
    // has taken every piece, the last ones included: until then they count in flight.
    //
    // On the desktop a piece counts as taken when the page's process answers an empty script run in the page after
    // WebKit's loader read the piece (DesktopSchemeTask). That relies on an ordering of the web engine: the page's
    // process answers a script only after it has handled every message sent to it before the script, the body's
    // data among them; so the answer comes once that process holds the piece, and not while the page is busy in a
    // script of its own. The desktop test DesktopWebView.APieceIsTakenOnceThePagesProcessHasIt pins it: were a
    // later engine to answer sooner, the pieces would count as taken early and the host would hold the body of a
    // page that reads nothing in WebKit's loader instead of here.
    static constexpr size_t kPiecesAhead = 2;
    // The largest file one response serves; a larger one is refused (`tooLargeError()`) before anything is read.
    // A reader that takes the body whatever the page does (WebKitGTK's loader) keeps what the page has not read
    // in memory, so this bounds what one request can pile up there. It is the library's document cap (editor
    // documents with inline images, the largest files the pages read back): the images the pages show are far
    // smaller (a 7680x4320 capture is 127 MiB of pixels before compression).
    static constexpr uint64_t kMaxResponseBytes = uint64_t{256} << 20;
    // The bytes read from files and not yet taken by their readers, over all requests at once: a read waits
    // until the pieces in flight leave room for it, so many requests at once (a page of images) cannot pile up
    // more than this in the handler however slowly they are taken.
    static constexpr size_t kBytesInFlight = 16 * kChunkSize;
    // A response over this size is large: it streams only while it holds one of kLargeResponseSlots, and the
    // others wait before their first byte (their files closed) until a slot is given back, in the order they came:
    // when the request ends (its reader took every piece, left, or it was stopped). With a reader that takes a
    // piece only once the page's process has it (the desktop task), what the host keeps of large responses is
    // then a few pieces per slot however many a page asks for at once. A page holds at most one slot
    // (UrlSchemeTask::pageId): its other large responses wait, and one that came later from another page goes
    // ahead of them, so a page that holds its bodies unread, or hangs in a script, never keeps another page's
    // large file waiting. Smaller files (the images the pages show, the page's own files) never wait for a slot.
    static constexpr uint64_t kLargeResponseBytes = 8 * kChunkSize;
    static constexpr size_t kLargeResponseSlots = 2;

    static Error badRequestError();
    static Error notAllowedError();
    // A read that failed with something other than a file error (no memory, a fault of our own).
    static Error readFailedError(const std::string& what);
    // A file larger than kMaxResponseBytes.
    static Error tooLargeError();

    void startTask(const std::shared_ptr<UrlSchemeTask>& task) override;
    void stopTask(const std::shared_ptr<UrlSchemeTask>& task) override;

    // Folders served besides the fixed ones; they only grow. Callable from any thread.
    void addAllowedRoot(const std::string& standardizedPath);
    std::set<std::string> allowedExtraRoots() const;

    // The roots of one request, in order: the temporary folder, the data folder, the web folder, the extra roots.
    std::vector<std::string> allowedRoots() const;

    std::string mimeType(const std::string& extension) const;

    size_t activeTaskCount() const;
    // The bytes of pieces read and not yet taken, and of reads under way, over all requests (main loop).
    size_t bytesInFlight() const;
    // The large responses holding a slot, and those waiting for one (main loop).
    size_t largeResponsesStreaming() const;
    size_t largeResponsesWaiting() const;

private:
    struct Transfer;
    struct Budget;

    bool isPrivateFile(const std::string& normalizedPath) const;
    // The files never served, by whatever name: the folder-grant secret.
    std::vector<std::string> privateFiles() const;
    bool isActive(const std::shared_ptr<UrlSchemeTask>& task) const;
    // Hands the transfer to the read queue; with the handler gone by then, its hold goes back to the main loop.
    void queueRead(std::shared_ptr<Transfer> transfer);
    // On a read worker: opens the file on the first call, reads its next piece and hands it to the main loop. The
    // transfer holds the task; every hop passes that hold on, so the task (a platform object) is only ever released
    // on the main loop. Never throws.
    void readNextPiece(std::shared_ptr<Transfer> transfer);
    // On the main loop: hands the piece (after the response, on the first) to a task still active, then finishes
    // or reads on.
    void deliverPiece(std::shared_ptr<Transfer> transfer, std::optional<HttpResponse> response, std::string piece);
    // On the main loop: queues the next read unless one is on its way, the task ended, its reader is
    // kPiecesAhead pieces behind, or the pieces in flight leave no room for it (then it waits its turn).
    void readOn(std::shared_ptr<Transfer> transfer);
    // On the main loop: lets waiting transfers read again, in order, while there is room.
    void resumeWaiting();
    // The task's reader signals, each hopping to the main loop so that it never runs inside a call to the task.
    UrlSchemeTask::ReaderSignals readerSignalsFor(const std::shared_ptr<Transfer>& transfer);
    // On the main loop, for a large file opened without a slot: takes a free slot and reads on, or closes the
    // file and waits for one.
    void takeSlotOrWait(std::shared_ptr<Transfer> transfer);
    // On the main loop: gives free slots to the waiting large responses, in order.
    void admitWaitingLarge();
    // On a read worker: logs and checks the failure, then fails the task on the main loop.
    void readFailed(std::shared_ptr<Transfer> transfer, const Error& error);
    // On a read worker: logs the refusal of a file over kMaxResponseBytes, then fails the task on the main loop.
    void refuseTooLarge(std::shared_ptr<Transfer> transfer);
    void failTask(const std::shared_ptr<UrlSchemeTask>& task, const Error& error);

    Context context_;
    std::shared_ptr<const MimeTypes> mimeTypes_;
    Executor& readQueue_;
    mutable std::mutex lock_;
    std::set<std::string> allowedExtraRoots_;
    // The tasks started and not yet ended, each with its transfer once the request was accepted; a transfer that
    // waits for its reader is held here alone.
    std::map<std::shared_ptr<UrlSchemeTask>, std::shared_ptr<Transfer>> activeTasks_;
    // Main loop only: the bytes in flight and the transfers waiting for room, the large responses' slots and
    // those waiting for one. Each transfer holds it too, to give back what it still counts or holds when it ends.
    std::shared_ptr<Budget> budget_;
};

}  // namespace qiro
