/*
 * Wraps another set of file operations and can make chosen calls throw instead of reaching it. The
 * overrides share one path: enter() counts the call, runs the matching hooks and throws if that
 * call number was scripted to fail; only when it returns does the inner object do the work.
 * Counts, hooks and scripted failures sit behind one mutex, which is released before hooks or the
 * inner operation run.
 */
#include "platform/headless/FailingFileOperations.h"

#include "core/Error.h"

namespace qiro {

namespace fs = std::filesystem;

namespace {
// Derived from the last enumerator: openFolder has value 12, so there are 13 kinds. A kind added
// after openFolder must replace it here, or counts_ would be indexed past its end.
constexpr size_t kCallKinds = static_cast<size_t>(FileCall::openFolder) + 1;
// Indexed by the value of FileCall, so the order must match the enum; a name out of place would
// put the wrong operation in the error text.
constexpr const char* kCallNames[kCallKinds] = {
    "list",     "info",           "readFile",    "writeAtomically", "createFolder",      "move",      "remove",
    "copyFile", "syncFileSystem", "sameContent", "clearFolder",     "removeEmptyFolder", "openFolder"};
}  // namespace

FailingFileOperations::FailingFileOperations(std::shared_ptr<FileOperations> inner)
    : inner_(std::move(inner)), counts_(kCallKinds, 0) {}

// Numbers count from construction, not from this request: after 3 calls of a kind, pass 4 to fail
// the next one, as 3 would never match again.
void FailingFileOperations::failCall(FileCall kind, int n, int err) {
    std::lock_guard lock(mutex_);
    failures_.push_back({kind, n, err});
}

void FailingFileOperations::beforeCall(FileCall kind, Hook hook) {
    std::lock_guard lock(mutex_);
    hooks_.emplace_back(kind, std::move(hook));
}

int FailingFileOperations::calls(FileCall kind) const {
    std::lock_guard lock(mutex_);
    return counts_[static_cast<size_t>(kind)];
}

void FailingFileOperations::enter(FileCall kind, const fs::path& path) {
    std::vector<Hook> hooks;
    int err = 0;
    {
        std::lock_guard lock(mutex_);
        // Taking the number under the lock gives concurrent calls of one kind distinct numbers, so
        // a scripted failure hits exactly one of them.
        const int n = ++counts_[static_cast<size_t>(kind)];
        for (const auto& [k, hook] : hooks_) {
            // Copied so that the hooks can run after the lock is released; the mutex is not
            // recursive, and a hook may itself add hooks.
            if (k == kind) hooks.push_back(hook);
        }
        for (const auto& f : failures_) {
            // There is no early exit, so the last entry for the same kind and number wins.
            if (f.kind == kind && f.n == n) err = f.err;
        }
    }
    // Hooks run unlocked: they may call these operations themselves.
    for (const auto& hook : hooks) hook(path);
    // Tested after the hooks, so a hook sees the call even when it is about to fail.
    if (err != 0) {
        throw ErrorException(
            Error::fromErrno(err, std::string(kCallNames[static_cast<size_t>(kind)]) + " " + path.string()));
    }
}

std::vector<FileInfo> FailingFileOperations::list(const fs::path& folder) {
    enter(FileCall::list, folder);
    return inner_->list(folder);
}

std::optional<FileInfo> FailingFileOperations::info(const fs::path& path) {
    enter(FileCall::info, path);
    return inner_->info(path);
}

std::string FailingFileOperations::readFile(const fs::path& file, size_t limit) {
    enter(FileCall::readFile, file);
    return inner_->readFile(file, limit);
}

std::unique_ptr<FileReader> FailingFileOperations::openFile(const fs::path& file, size_t limit) {
    // Shares the readFile counter: a readFile followed by an openFile are calls 1 and 2 of that
    // kind.
    enter(FileCall::readFile, file);
    return inner_->openFile(file, limit);
}

void FailingFileOperations::writeAtomically(const fs::path& file, std::string_view data, unsigned mode) {
    enter(FileCall::writeAtomically, file);
    inner_->writeAtomically(file, data, mode);
}

std::unique_ptr<OpenedFolder> FailingFileOperations::openFolder(const fs::path& folder) {
    enter(FileCall::openFolder, folder);
    return inner_->openFolder(folder);
}

bool FailingFileOperations::createFolder(const fs::path& folder, bool withParents) {
    enter(FileCall::createFolder, folder);
    return inner_->createFolder(folder, withParents);
}

void FailingFileOperations::move(const fs::path& from, const fs::path& to) {
    enter(FileCall::move, from);
    inner_->move(from, to);
}

void FailingFileOperations::remove(const fs::path& path) {
    enter(FileCall::remove, path);
    inner_->remove(path);
}

void FailingFileOperations::clearFolder(const fs::path& folder) {
    enter(FileCall::clearFolder, folder);
    inner_->clearFolder(folder);
}

bool FailingFileOperations::removeEmptyFolder(const fs::path& folder) {
    enter(FileCall::removeEmptyFolder, folder);
    return inner_->removeEmptyFolder(folder);
}

CopyResult FailingFileOperations::copyFile(const fs::path& from, const fs::path& to, bool replace) {
    enter(FileCall::copyFile, from);
    return inner_->copyFile(from, to, replace);
}

void FailingFileOperations::syncFileSystem(const fs::path& folder) {
    enter(FileCall::syncFileSystem, folder);
    inner_->syncFileSystem(folder);
}

bool FailingFileOperations::sameContent(const fs::path& a, const fs::path& b) {
    enter(FileCall::sameContent, a);
    return inner_->sameContent(a, b);
}

}  // namespace qiro
