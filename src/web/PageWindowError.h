#pragma once
#include "core/Error.h"

#include <string>

namespace qiro {

// Refuses a task id that is not a single path component before it reaches a page address or a defaults key.
void requireValidTaskId(const std::string& taskId);

}  // namespace qiro
