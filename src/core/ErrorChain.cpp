/*
 * Flattens an error and its underlying errors into one log line, tagging each entry on its own
 * description.
 */
#include "core/ErrorChain.h"

namespace qiro {

namespace {

constexpr int kMaxEntries = 6;

std::string describeOne(const Error& e) {
    std::string text = "type=" + (e.type.empty() ? std::string("qiro::Error") : e.type) + " domain=" + e.domain +
                       " code=" + std::to_string(e.code);
    if (isE5rtCompileError(e)) text += " kind=e5rt_compute_creation";
    return text;
}

}  // namespace

// Both fragments must appear; an "e5rtError(" from another operation gets no tag.
bool isE5rtCompileError(const Error& e) {
    return e.description.find("e5rtError(") != std::string::npos &&
           e.description.find("e5rt_execution_stream_operation_create_precompiled_compute_operation_with_options") !=
               std::string::npos;
}

std::string describeErrorChain(const Error& error) {
    std::string out = describeOne(error);
    const Error* current = &error;
    // Starts at 1 because the outermost error is already written: a chain of eight yields entries
    // 0 to 5.
    for (int n = 1; n < kMaxEntries && current->underlying; ++n) {
        current = current->underlying.get();
        out += " <- " + describeOne(*current);
    }
    return out;
}

}  // namespace qiro
