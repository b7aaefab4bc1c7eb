/*
 * Stops a page window from being built for a bad task id by throwing.
 */
#include "web/PageWindowError.h"

#include "core/PathComponent.h"

namespace qiro {

const std::string& requireValidTaskId(const std::string& taskId) {
    if (!isSinglePathComponent(taskId)) throwError("PageWindow", -1, "invalid task id");
    return taskId;
}

}  // namespace qiro
