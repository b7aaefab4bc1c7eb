/*
 * Keeps each task's JSON documents as plain files in a folder of its own under "captures". A task
 * id first passes through taskDirectory, which turns it into a path or refuses it. A save builds
 * and checks the whole text before it touches the disk, then deals with an unreadable old
 * document, then writes. A read gives nothing for a missing, oversized, malformed or non-object
 * file, without telling these cases apart.
 */
#include "capture/CaptureLibrary.h"

#include "bridge/ActionError.h"
#include "capture/TaskOutputSize.h"
#include "core/Error.h"
#include "core/FileIO.h"
#include "core/PathComponent.h"
#include "core/Time.h"
#include "foundation/Logger.h"

#include <cerrno>

namespace qiro {

void requireReadableBack(std::string_view text, const std::filesystem::path& file, size_t maxBytes) {
    // A text of exactly maxBytes passes, which matches readTaskJson: it refuses only what is
    // larger.
    if (text.size() <= maxBytes) return;
    throw ErrorException(Error::fromErrno(EFBIG, "write " + file.string() + " (" + std::to_string(text.size()) +
                                                     " bytes; at most " + std::to_string(maxBytes) +
                                                     " are read back)"));
}

std::string editorDocumentText(const Json& document, const std::filesystem::path& file, size_t maxBytes) {
    if (!document.is_object() || !isPageSafe(document)) {
        throw ActionError::invalidArguments("captureSaveData requires JSON-compatible editor data");
    }
    // The output size goes into a copy because the caller's document is const; the limit is then
    // measured on the final text.
    Json copy = document;
    applyTaskOutputSize(copy);
    std::string text = toFileText(copy);
    // A document the editor could not read back would open as a blank one: refused before anything is touched.
    requireReadableBack(text, file, maxBytes);
    return text;
}

std::optional<std::filesystem::path> NullCaptureLibrary::taskDirectory(const std::string& taskId) {
    // Only the form of the id is checked, so a well-formed id yields a path even when no such
    // folder exists.
    if (!isSinglePathComponent(taskId)) return std::nullopt;
    return dataDir_ / "captures" / taskId;
}

std::optional<Json> NullCaptureLibrary::readTaskJson(const std::string& taskId, const char* file) {
    const auto folder = taskDirectory(taskId);
    if (!folder) return std::nullopt;
    const auto text = readWholeFile(*folder / file);
    if (!text || text->size() > maxDocumentBytes_) return std::nullopt;
    auto parsed = parseJson(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

void NullCaptureLibrary::saveEditorData(const std::string& taskId, const Json& document) {
    const auto folder = taskDirectory(taskId);
    if (!folder) throw ErrorException(Error::fromErrno(ENOENT, "no task " + toScriptString(taskId)));
    const auto file = *folder / "data.json";
    const std::string text = editorDocumentText(document, file, maxDocumentBytes_);
    // A document that reads as nothing (broken, or nested too deeply) is kept beside the new one, never lost.
    std::error_code ec;
    // symlink_status does not follow links, so only a regular file is examined; a missing file or
    // a link goes straight to the write.
    if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::regular) {
        const auto existing = readWholeFile(file);
        if (!existing || !isJsonObjectText(*existing)) {
            const auto aside = moveFileAside(file, epochMillisNow(), "unreadable");
            logWarn("Capture", "moved unreadable data.json aside to " + aside.filename().string() +
                                   " before saving task=" + toScriptString(taskId));
        }
    }
    writeFileAtomically(file, text);
}

std::filesystem::path requireTaskDirectory(CaptureLibrary& library, const std::string& taskId) {
    if (auto folder = library.taskDirectory(taskId)) return *folder;
    throw ErrorException(Error("Capture", -2, "invalid task id"));
}

}  // namespace qiro
