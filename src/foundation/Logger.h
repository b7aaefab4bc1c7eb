#pragma once
// The process-wide logger: filters by a minimum level read once from QIRO_LOG_LEVEL and writes
// "[LEVEL][Category] message" lines to the log sink.
#include "platform/LogSink.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

class Environment;

class Logger {
public:
    enum class LogLevel { debug = 10, info = 20, warn = 30, error = 40 };

    Logger(std::shared_ptr<LogSink> sink, LogLevel minimumLevel);

    // Created on first use with the system sink and the level of the real environment.
    static Logger& shared();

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

    // Tests and the composition root swap the shared logger's sink and level; the previous pair is returned.
    struct Config {
        std::shared_ptr<LogSink> sink;
        LogLevel minimumLevel;
    };
    static Config replaceShared(Config config);

private:
    std::shared_ptr<LogSink> sink_;
    LogLevel minimumLevel_;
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
