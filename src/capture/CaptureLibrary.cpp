#include "capture/CaptureLibrary.h"

#include "core/Error.h"
#include "core/FileIO.h"
#include "core/PathComponent.h"
#include "foundation/PathService.h"

namespace qiro {

namespace {
[[noreturn]] void throwNoLibrary() { throw ErrorException(Error("Capture", -2, "no capture library")); }

void requireTaskId(const std::string& taskId) {
    if (!isSinglePathComponent(taskId)) {
        throw ErrorException(Error("Capture", -2, "invalid task id " + toScriptString(taskId)));
    }
}
}  // namespace

std::filesystem::path NullCaptureLibrary::taskDirectory(const std::string&) { throwNoLibrary(); }
void NullCaptureLibrary::saveEditorData(const std::string&, const Json&) { throwNoLibrary(); }

TaskFolderCaptureLibrary::TaskFolderCaptureLibrary(std::shared_ptr<const PathService> paths)
    : paths_(std::move(paths)) {}

std::filesystem::path TaskFolderCaptureLibrary::taskDirectory(const std::string& taskId) {
    requireTaskId(taskId);
    return paths_->baseDataDir() / "captures" / taskId;
}

std::optional<Json> TaskFolderCaptureLibrary::readJson(const std::string& taskId, const char* name) {
    if (!isSinglePathComponent(taskId)) return std::nullopt;
    auto text = readWholeFile(taskDirectory(taskId) / name);
    if (!text) return std::nullopt;
    return parseJson(*text);
}

std::optional<Json> TaskFolderCaptureLibrary::readMeta(const std::string& taskId) {
    return readJson(taskId, "meta.json");
}

std::optional<Json> TaskFolderCaptureLibrary::readData(const std::string& taskId) {
    return readJson(taskId, "data.json");
}

void TaskFolderCaptureLibrary::saveEditorData(const std::string& taskId, const Json& document) {
    const auto folder = taskDirectory(taskId);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        throw ErrorException(Error("Capture", -2, "task not found " + toScriptString(taskId)));
    }
    writeFileAtomically(folder / "data.json", toFileText(document));
}

}  // namespace qiro
