#include "web/PageWindowError.h"

#include "core/PathComponent.h"

namespace qiro {

void requireValidTaskId(const std::string& taskId) {
    if (!isSinglePathComponent(taskId)) throwError("PageWindow", -1, "invalid task id");
}

}  // namespace qiro
