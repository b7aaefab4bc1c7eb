/*
 * Filters messages by level and hands the composed lines to a sink. The static helpers turn
 * numbers, names and the environment into a level, and a level into its printed word and the
 * sink's own type. The level and sink are set at construction, and log changes neither.
 */
#include "foundation/Logger.h"

#include "core/Ascii.h"
#include "core/Json.h"
#include "platform/Environment.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace qiro {

Logger::Logger(std::shared_ptr<LogSink> sink, LogLevel minimumLevel)
    : sink_(std::move(sink)), minimumLevel_(minimumLevel) {}

void Logger::log(LogLevel level, std::string_view category, std::string_view message) const {
    // Levels compare by their numeric values: with a minimum of warn (30), info (20) is dropped
    // and warn itself passes. Dropped messages return before a line is composed.
    if (level < minimumLevel_ || !sink_) return;
    sink_->write(logType(level), composeLine(level, category, message));
}

// Exact values only: 20 gives info, 25 gives nothing rather than the nearest level.
std::optional<Logger::LogLevel> Logger::fromRawValue(int raw) {
    switch (raw) {
        case 10: return LogLevel::debug;
        case 20: return LogLevel::info;
        case 30: return LogLevel::warn;
        case 40: return LogLevel::error;
        default: return std::nullopt;
    }
}

std::optional<Logger::LogLevel> Logger::parse(std::string_view name) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!name.empty() && isSpace(name.front())) name.remove_prefix(1);
    while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
    const std::string lower = asciiLowercase(name);
    if (lower == "debug") return LogLevel::debug;
    if (lower == "info") return LogLevel::info;
    if (lower == "warn" || lower == "warning") return LogLevel::warn;
    if (lower == "error") return LogLevel::error;
    return std::nullopt;
}

Logger::LogLevel Logger::minimumLevelFrom(const Environment& env) {
    auto raw = env.get("QIRO_LOG_LEVEL");
    // Text that is not valid UTF-8 is treated like an unset variable, before parse sees it.
    if (!raw || !isValidUtf8(*raw)) return LogLevel::warn;
    return parse(*raw).value_or(LogLevel::warn);
}

const char* Logger::levelWord(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "DEBUG";
        case LogLevel::info: return "INFO";
        case LogLevel::warn: return "WARN";
        case LogLevel::error: return "ERROR";
    }
    // Reached only by a value cast from outside the four enumerators.
    return "WARN";
}

LogType Logger::logType(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return LogType::debug;
        case LogLevel::info: return LogType::info;
        case LogLevel::warn: return LogType::defaultType;
        case LogLevel::error: return LogType::error;
    }
    return LogType::defaultType;
}

std::string Logger::composeLine(LogLevel level, std::string_view category, std::string_view message) {
    std::string line;
    // Punctuation takes 5 characters and the longest level word 5, so 12 covers both and the
    // appends need no second allocation.
    line.reserve(category.size() + message.size() + 12);
    line += '[';
    line += levelWord(level);
    line += "][";
    line += category;
    line += "] ";
    line += message;
    return line;
}

}  // namespace qiro
