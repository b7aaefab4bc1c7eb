/*
 * Collects failure reports in arrival order behind a mutex, so a test can check which operation
 * failed on which file and with what error.
 */
#pragma once
// A data-folder access reporter that records every report, from any thread.
#include "core/Error.h"
#include "foundation/DataDirAccessReporter.h"

#include <filesystem>
#include <mutex>
#include <vector>

namespace qiro::test {

class RecordingReporter final : public DataDirAccessReporter {
public:
    struct Report {
        DataDirAccessOperation operation;
        std::filesystem::path file;
        Error error;
    };
    // Stores the path and error by value, since the references may end with the call.
    void reportAccessFailure(DataDirAccessOperation operation, const std::filesystem::path& file,
                             const Error& error) override {
        std::lock_guard lock(mutex_);
        reports_.push_back({operation, file, error});
    }
    // A copy taken under the lock; later reports or a clear() do not change it.
    std::vector<Report> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        reports_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

}  // namespace qiro::test
