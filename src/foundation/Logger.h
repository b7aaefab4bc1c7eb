#pragma once
// The process-wide logger: filters by a minimum level and writes "[LEVEL][Category] message" lines to its log sink.
// The composition root installs one over the system log with the level of QIRO_LOG_LEVEL; until then (and in tests
// that install none) the shared logger is the null one, which writes nothing.
#include "core/SharedInstance.h"
#include "platform/LogSink.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

class Environment;
class NullLogger;

class Logger : public SharedInstance<Logger, NullLogger> {
public:
    enum class LogLevel { debug = 10, info = 20, warn = 30, error = 40 };

    // A null sink writes nothing.
    Logger(std::shared_ptr<LogSink> sink, LogLevel minimumLevel);

    void log(LogLevel level, std::string_view category, std::string_view message) const;
    LogLevel minimumLevel() const { return minimumLevel_; }

    static std::optional<LogLevel> fromRawValue(int raw);
    // Trims white space and newlines, lower-cases, then "debug", "info", "warn"/"warning", "error".
    static std::optional<LogLevel> parse(std::string_view name);
    // The minimum level of an environment: parsed QIRO_LOG_LEVEL, else warn.
    static LogLevel minimumLevelFrom(const Environment& env);
    static const char* levelWord(LogLevel level);
    static LogType logType(LogLevel level);
    static std::string composeLine(LogLevel level, std::string_view category, std::string_view message);

private:
    std::shared_ptr<LogSink> sink_;
    LogLevel minimumLevel_;
};

// The shared logger while none is installed.
class NullLogger final : public Logger {
public:
    NullLogger() : Logger(nullptr, LogLevel::error) {}
};

inline void logDebug(std::string_view category, std::string_view message) {
    Logger::shared().log(Logger::LogLevel::debug, category, message);
}
inline void logInfo(std::string_view category, std::string_view message) {
    Logger::shared().log(Logger::LogLevel::info, category, message);
}
inline void logWarn(std::string_view category, std::string_view message) {
    Logger::shared().log(Logger::LogLevel::warn, category, message);
}
inline void logError(std::string_view category, std::string_view message) {
    Logger::shared().log(Logger::LogLevel::error, category, message);
}

}  // namespace qiro
