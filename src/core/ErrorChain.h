#pragma once
// One-line description of an error and the errors beneath it, for log lines of failed recognitions and actions.
#include "core/Error.h"

#include <string>

namespace qiro {

// "type=<type> domain=<domain> code=<code>" for the error and each underlying error (at most 6 entries,
// outermost first), joined with " <- "; an accelerator compile failure gets " kind=e5rt_compute_creation".
std::string describeErrorChain(const Error& error);

// The description names the accelerator compiler's failure to create a compute operation.
bool isE5rtCompileError(const Error& error);

}  // namespace qiro
