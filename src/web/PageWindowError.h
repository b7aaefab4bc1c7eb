#pragma once
#include "core/Error.h"

#include <string>

namespace qiro {

// Refuses a task id that is not a single path component before it reaches a page address or a defaults key;
// returns the id, so constructors can check it in their initializer lists.
const std::string& requireValidTaskId(const std::string& taskId);

}  // namespace qiro
