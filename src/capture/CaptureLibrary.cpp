#include "capture/CaptureLibrary.h"

#include "bridge/ActionError.h"
#include "capture/TaskOutputSize.h"
#include "core/Error.h"
#include "core/FileIO.h"
#include "core/PathComponent.h"

namespace qiro {

std::optional<std::filesystem::path> NullCaptureLibrary::taskDirectory(const std::string& taskId) {
    if (!isSinglePathComponent(taskId)) return std::nullopt;
    return dataDir_ / "captures" / taskId;
}

std::optional<Json> NullCaptureLibrary::readTaskJson(const std::string& taskId, const char* file) {
    const auto folder = taskDirectory(taskId);
    if (!folder) return std::nullopt;
    const auto text = readWholeFile(*folder / file);
    if (!text) return std::nullopt;
    auto parsed = parseJson(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

void NullCaptureLibrary::saveEditorData(const std::string& taskId, const Json& document) {
    const auto folder = taskDirectory(taskId);
    if (!folder) throw ErrorException(Error::fromErrno(ENOENT, "no task " + toScriptString(taskId)));
    if (!document.is_object() || !isPageSafe(document)) {
        throw ActionError::invalidArguments("captureSaveData requires JSON-compatible editor data");
    }
    Json copy = document;
    applyTaskOutputSize(copy);
    writeFileAtomically(*folder / "data.json", toFileText(copy));
}

std::filesystem::path requireTaskDirectory(CaptureLibrary& library, const std::string& taskId) {
    if (auto folder = library.taskDirectory(taskId)) return *folder;
    throw ErrorException(Error("Capture", -2, "invalid task id"));
}

}  // namespace qiro
