#pragma once
// What every store of the capture library works with: the data folder's location, the file operations, the
// data-folder access check and the event sink, with the reporting rules and readers they share.
#include "capture/CaptureLibrary.h"
#include "core/Error.h"
#include "core/Json.h"
#include "foundation/DataDirAccessReporter.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

class EventSink;
class FileOperations;
class PathService;

// The largest JSON document the library reads: a task document's limit.
inline constexpr size_t kMaxLibraryDocumentBytes = kMaxTaskDocumentBytes;

class LibraryContext {
public:
    LibraryContext(std::shared_ptr<const PathService> paths, std::shared_ptr<FileOperations> files,
                   std::shared_ptr<DataDirAccessReporter> reporter, std::shared_ptr<EventSink> events,
                   size_t maxDocumentBytes = kMaxLibraryDocumentBytes);

    const PathService& paths() const { return *paths_; }
    FileOperations& files() const { return *files_; }
    std::filesystem::path dataDir() const;

    // The largest document file the library reads; every reader and writer of its JSON files uses this one value.
    size_t maxDocumentBytes() const { return maxDocumentBytes_; }
    // Throws ErrorException (POSIX EFBIG, naming the file) when `text` is larger than maxDocumentBytes: a file the
    // library would write but never read back. Callers check before they touch the file.
    void requireReadableBack(std::string_view text, const std::filesystem::path& file) const;

    // The plain rule (writes): report when the file lies inside the data folder.
    void reportInside(DataDirAccessOperation operation, const std::filesystem::path& file, const Error& error) const;
    // The lenient rule (reads, deletes, moves): also stay silent for a missing file while its managed root exists.
    void reportLenient(DataDirAccessOperation operation, const std::filesystem::path& file, const Error& error) const;

    // The bytes of a regular file; nothing after a failure, reported by the lenient read rule.
    std::optional<std::string> readReported(const std::filesystem::path& file) const;
    // A JSON object from a file: read failures reported (lenient), text that is not a JSON object (or nests deeper
    // than kMaxJsonDepth) silent.
    std::optional<Json> readObjectReported(const std::filesystem::path& file) const;
    // The same without any report.
    std::optional<Json> readObjectSilently(const std::filesystem::path& file) const;

    // Emits the event with [] and {"win_id": "__native__"} to every page.
    void emitNative(const std::string& event) const;

private:
    std::shared_ptr<const PathService> paths_;
    std::shared_ptr<FileOperations> files_;
    std::shared_ptr<DataDirAccessReporter> reporter_;
    std::shared_ptr<EventSink> events_;
    size_t maxDocumentBytes_;
};

// Runs `body`; nothing when it succeeds, else the error it threw (any exception becomes an Error).
std::optional<Error> attemptFileOperation(const std::function<void()>& body);
// True for a POSIX "no such file" error.
bool isFileNotFoundError(const Error& error);
// The text unchanged when it holds no control character and is valid UTF-8, else a quoted, escaped literal, so a
// page-chosen name cannot forge a log line.
std::string logSafe(const std::string& text);
// "[\"a\", \"b\"]": the texts as quoted, escaped strings.
std::string quotedList(const std::vector<std::string>& texts);

}  // namespace qiro
