#pragma once
// File operations on Linux system calls: statx for birth times, renameat2 for moves that never replace, and
// descriptor-relative removal (openat O_NOFOLLOW|O_DIRECTORY, unlinkat) so that no link is ever followed.
#include "platform/FileOperations.h"

namespace qiro {

class PosixFileOperations final : public FileOperations {
public:
    std::vector<FileInfo> list(const std::filesystem::path& folder) override;
    std::vector<FileInfo> listKinds(const std::filesystem::path& folder) override;
    std::optional<FileInfo> info(const std::filesystem::path& path) override;
    std::string readFile(const std::filesystem::path& file, size_t limit) override;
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
};

}  // namespace qiro
