#pragma once
// The output file of a run, written under a temporary name beside its final name and renamed into place, so a
// reader never sees a partial image. A stop signal (after `installStopHandlers`) removes the temporary.
#include <cstdio>
#include <string>

namespace qiro::screencapture {

void installStopHandlers();

class PendingFile {
public:
    // Creates the temporary; `stream()` is null when that fails (no folder, no room, a name too long).
    explicit PendingFile(const std::string& file);
    ~PendingFile();  // removes the temporary unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    FILE* stream() const { return stream_; }
    // Closes the temporary, waits `delayMs`, then renames it into place; false (and no file) on any failure.
    bool commit(int delayMs = 0);

private:
    void abandon();

    std::string file_;
    std::string temporary_;
    FILE* stream_ = nullptr;
};

void sleepMillis(int ms);

}  // namespace qiro::screencapture
