/*
 * Gives the library's stores one way to read JSON files, report access failures and notify pages.
 * A read runs through attemptFileOperation, which turns an exception into an Error; the reporting
 * rules then decide whether the access reporter hears of it, and the caller just gets nothing. The
 * text helpers at the end make strings fit for log lines.
 */
#include "library/LibraryContext.h"

#include "core/EventSink.h"
#include "foundation/PathService.h"
#include "platform/FileOperations.h"

#include <cerrno>

namespace qiro {

LibraryContext::LibraryContext(std::shared_ptr<const PathService> paths, std::shared_ptr<FileOperations> files,
                               std::shared_ptr<DataDirAccessReporter> reporter, std::shared_ptr<EventSink> events,
                               size_t maxDocumentBytes)
    : paths_(std::move(paths)),
      files_(std::move(files)),
      reporter_(std::move(reporter)),
      events_(std::move(events)),
      maxDocumentBytes_(maxDocumentBytes) {
    // The accessors and readers dereference these pointers without a check, so none may be null.
    if (!paths_ || !files_ || !reporter_ || !events_) {
        throw std::invalid_argument("LibraryContext needs paths, files, reporter and events");
    }
}

std::filesystem::path LibraryContext::dataDir() const { return paths_->baseDataDir(); }

void LibraryContext::requireReadableBack(std::string_view text, const std::filesystem::path& file) const {
    // The qualifier is needed: inside the class the member's name hides the free function, which
    // takes the limit as a third argument.
    qiro::requireReadableBack(text, file, maxDocumentBytes_);
}

void LibraryContext::reportInside(DataDirAccessOperation operation, const std::filesystem::path& file,
                                  const Error& error) const {
    if (paths_->isInsideDataDir(file)) reporter_->reportAccessFailure(operation, file, error);
}

void LibraryContext::reportLenient(DataDirAccessOperation operation, const std::filesystem::path& file,
                                   const Error& error) const {
    if (!paths_->isInsideDataDir(file)) return;
    // A missing "meta.json" under an existing root is ordinary and stays silent. If the root is
    // gone too, as with a disconnected drive, the same error is reported.
    if (PathService::isMissingFileError(error) && paths_->dataRootExists(file)) return;
    reporter_->reportAccessFailure(operation, file, error);
}

std::optional<std::string> LibraryContext::readReported(const std::filesystem::path& file) const {
    std::string bytes;
    if (auto error = attemptFileOperation([&] { bytes = files_->readFile(file, maxDocumentBytes_); })) {
        reportLenient(DataDirAccessOperation::read, file, *error);
        return std::nullopt;
    }
    return bytes;
}

std::optional<Json> LibraryContext::readObjectReported(const std::filesystem::path& file) const {
    const auto bytes = readReported(file);
    if (!bytes) return std::nullopt;
    auto parsed = parseJson(*bytes);
    // Valid JSON such as [1] or 5 is refused here, so callers can look up keys without testing the
    // type.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

std::optional<Json> LibraryContext::readObjectSilently(const std::filesystem::path& file) const {
    std::string bytes;
    if (attemptFileOperation([&] { bytes = files_->readFile(file, maxDocumentBytes_); })) return std::nullopt;
    auto parsed = parseJson(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

void LibraryContext::emitNative(const std::string& event) const {
    events_->emit(event, Json::array(), Json{{"win_id", "__native__"}});
}

std::optional<Error> attemptFileOperation(const std::function<void()>& body) {
    try {
        body();
        return std::nullopt;
    } catch (const ErrorException& e) {
        return e.error();
    } catch (const std::exception& e) {
        // Other standard exceptions carry no Error, so they get EIO whatever their cause;
        // isFileNotFoundError is therefore false for them.
        return Error("POSIX", EIO, e.what(), nullptr, "POSIXError");
    }
}

bool isFileNotFoundError(const Error& error) { return error.domain == "POSIX" && error.code == ENOENT; }

std::string logSafe(const std::string& text) {
    if (!isValidUtf8(text)) return toScriptString(text);
    // The bytes must be unsigned: as signed values, those of a multi-byte UTF-8 character would be
    // negative and count as control characters. A name like "é" passes unchanged, while one with a
    // line break is escaped.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return toScriptString(text);
    }
    return text;
}

std::string quotedList(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        // The separator goes before each text but the first, so an empty list gives "[]".
        if (i) out += ", ";
        out += toScriptString(texts[i]);
    }
    return out + "]";
}

}  // namespace qiro
