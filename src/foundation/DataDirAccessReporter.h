#pragma once
// Where a failed file operation inside the data folder is reported. The access alert implements the reporter;
// until it is installed the shared reporter is the null one, which does nothing. Callers use the two rule helpers
// below.
#include "core/Error.h"
#include "core/SharedInstance.h"

#include <filesystem>
#include <memory>

namespace qiro {

enum class DataDirAccessOperation { read, write, delete_, move };

// "read", "write", "delete", "move".
const char* dataDirAccessOperationWord(DataDirAccessOperation operation);

class NullDataDirAccessReporter;

class DataDirAccessReporter : public SharedInstance<DataDirAccessReporter, NullDataDirAccessReporter> {
public:
    virtual ~DataDirAccessReporter() = default;
    // Callable from any thread; never changes the caller's own handling of the failure.
    virtual void reportAccessFailure(DataDirAccessOperation operation, const std::filesystem::path& file,
                                     const Error& error) = 0;

    // Plain form (writes, deletes, most moves): reports when the file lies inside the current data folder.
    // Lenient form (reads, moves whose source may be gone): additionally requires that the error is not a
    // missing file, or that the managed root holding the file is gone. Both use the shared PathService and report
    // nothing while none is installed.
    static void reportIfInsideDataDir(DataDirAccessOperation operation, const std::filesystem::path& file,
                                      const Error& error);
    static void reportIfInsideDataDirLenient(DataDirAccessOperation operation, const std::filesystem::path& file,
                                             const Error& error);
};

class NullDataDirAccessReporter final : public DataDirAccessReporter {
public:
    void reportAccessFailure(DataDirAccessOperation, const std::filesystem::path&, const Error&) override {}
};

}  // namespace qiro
