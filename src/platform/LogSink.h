#pragma once
// Where log lines go: the system journal and standard error on Linux, a recorder in tests.
#include <string>

namespace qiro {

// The entry type of the system log a line is written with.
enum class LogType { debug, info, defaultType, error };

class LogSink {
public:
    virtual ~LogSink() = default;
    // Writes one whole line; must be callable from any thread and never interleave lines.
    virtual void write(LogType type, const std::string& line) = 0;
};

}  // namespace qiro
