/*
 * Decides whether a failed operation concerns the data folder and, if so, passes it to the shared
 * reporter. Both forms ask the installed PathService first, and the lenient one then filters out
 * ordinary missing files.
 */
#include "foundation/DataDirAccessReporter.h"

#include "foundation/PathService.h"

namespace qiro {

const char* dataDirAccessOperationWord(DataDirAccessOperation operation) {
    switch (operation) {
        case DataDirAccessOperation::read: return "read";
        case DataDirAccessOperation::write: return "write";
        case DataDirAccessOperation::delete_: return "delete";
        case DataDirAccessOperation::move: return "move";
    }
    // Reached only by a value outside the enumeration, since the four cases above return.
    return "read";
}

void DataDirAccessReporter::reportIfInsideDataDir(DataDirAccessOperation operation, const std::filesystem::path& file,
                                                  const Error& error) {
    const auto paths = PathService::sharedIfInstalled();
    if (paths && paths->isInsideDataDir(file)) shared().reportAccessFailure(operation, file, error);
}

void DataDirAccessReporter::reportIfInsideDataDirLenient(DataDirAccessOperation operation,
                                                         const std::filesystem::path& file, const Error& error) {
    const auto paths = PathService::sharedIfInstalled();
    if (!paths || !paths->isInsideDataDir(file)) return;
    // A file missing under a root that still exists is dropped; with the root gone too, the same
    // error is reported.
    if (PathService::isMissingFileError(error) && paths->dataRootExists(file)) return;
    shared().reportAccessFailure(operation, file, error);
}

}  // namespace qiro
