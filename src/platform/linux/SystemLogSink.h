#pragma once
#include "platform/LogSink.h"

namespace qiro {

// Writes each line to the system journal (syslog when the journal is not built in) and to standard error.
class SystemLogSink final : public LogSink {
public:
    explicit SystemLogSink(bool alsoStandardError = true);
    void write(LogType type, const std::string& line) override;

private:
    bool stderr_;
};

}  // namespace qiro
