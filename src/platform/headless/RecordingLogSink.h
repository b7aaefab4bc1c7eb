/*
 * Appends each log line with its type to a list under a mutex and answers questions about that
 * list. Reads return copies or a yes or no, so a test can look while other threads go on writing.
 */
#pragma once
#include "platform/LogSink.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace qiro {

// Keeps every line written, for tests.
class RecordingLogSink final : public LogSink {
public:
    struct Entry {
        LogType type;
        std::string line;
    };
    void write(LogType type, const std::string& line) override {
        std::lock_guard lock(mutex_);
        entries_.push_back({type, line});
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : entries_) out.push_back(e.line);
        return out;
    }
    // Compares whole lines: after writing "load ok", contains("load") is false but
    // containsSubstring("load") is true.
    bool contains(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.line == line; });
    }
    // An empty part matches any entry, yet the answer is false while the list is empty.
    bool containsSubstring(const std::string& part) const {
        std::lock_guard lock(mutex_);
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.line.find(part) != std::string::npos; });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace qiro
