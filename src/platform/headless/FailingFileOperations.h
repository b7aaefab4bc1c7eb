#pragma once
// File operations that pass every call on to other file operations, except the calls a test chose to fail: tests
// run as root, where permissions cannot make a step fail, so this is how a test fails one.
#include "platform/FileOperations.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qiro {

// The kinds of call, one per member of FileOperations.
enum class FileCall {
    list,
    info,
    readFile,
    writeAtomically,
    createFolder,
    move,
    remove,
    copyFile,
    syncFileSystem,
    sameContent,
    clearFolder,
    removeEmptyFolder,
    openFolder
};

class FailingFileOperations final : public FileOperations {
public:
    using Hook = std::function<void(const std::filesystem::path& path)>;

    explicit FailingFileOperations(std::shared_ptr<FileOperations> inner);

    // Makes the n-th call of `kind` (1 = the first since construction) throw the POSIX error `err` instead of
    // passing it on.
    void failCall(FileCall kind, int n, int err);
    // Runs `hook` with the call's first path before each call of `kind` is passed on or failed.
    void beforeCall(FileCall kind, Hook hook);
    // The number of calls of `kind` so far, failed ones included.
    int calls(FileCall kind) const;

    std::vector<FileInfo> list(const std::filesystem::path& folder) override;
    std::optional<FileInfo> info(const std::filesystem::path& path) override;
    std::string readFile(const std::filesystem::path& file, size_t limit) override;
    // Counted and failed as a readFile call.
    std::unique_ptr<FileReader> openFile(const std::filesystem::path& file, size_t limit) override;
    void writeAtomically(const std::filesystem::path& file, std::string_view data, unsigned mode = 0644) override;
    std::unique_ptr<OpenedFolder> openFolder(const std::filesystem::path& folder) override;
    bool createFolder(const std::filesystem::path& folder, bool withParents) override;
    void move(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void remove(const std::filesystem::path& path) override;
    void clearFolder(const std::filesystem::path& folder) override;
    bool removeEmptyFolder(const std::filesystem::path& folder) override;
    CopyResult copyFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) override;
    void syncFileSystem(const std::filesystem::path& folder) override;
    bool sameContent(const std::filesystem::path& a, const std::filesystem::path& b) override;

private:
    struct Failure {
        FileCall kind;
        int n;
        int err;
    };
    // Counts the call, runs its hook, and throws when it is one to fail.
    void enter(FileCall kind, const std::filesystem::path& path);

    std::shared_ptr<FileOperations> inner_;
    mutable std::mutex mutex_;
    std::vector<Failure> failures_;
    std::vector<std::pair<FileCall, Hook>> hooks_;
    std::vector<int> counts_;
};

}  // namespace qiro
