#pragma once
// Routes the shared logger to a recording sink (every level) for the life of the object.
#include "foundation/Logger.h"
#include "platform/headless/RecordingLogSink.h"

#include <memory>

namespace qiro::test {

class LogCapture {
public:
    explicit LogCapture(Logger::LogLevel minimum = Logger::LogLevel::debug)
        : sink_(std::make_shared<RecordingLogSink>()),
          previous_(Logger::setShared(std::make_shared<Logger>(sink_, minimum))) {}
    ~LogCapture() { Logger::setShared(previous_); }
    RecordingLogSink& sink() { return *sink_; }
    std::vector<std::string> lines() const { return sink_->lines(); }
    bool contains(const std::string& line) const { return sink_->contains(line); }
    bool containsSubstring(const std::string& part) const { return sink_->containsSubstring(part); }

private:
    std::shared_ptr<RecordingLogSink> sink_;
    std::shared_ptr<Logger> previous_;
};

}  // namespace qiro::test
