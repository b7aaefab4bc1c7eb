#pragma once
// The capture sound of the desktop's sound theme ("screen-capture"), played through libcanberra (loaded when a
// sound is first made). Without the library, a sound server, a theme or the library's backends nothing plays and
// nothing fails; without a sound device the run writes
// one line to standard error, and only when QIRO_LOG_LEVEL is "debug" (ALSA's own messages are kept back).
#include <condition_variable>
#include <mutex>

struct ca_context;

namespace qiro::screencapture {

class CaptureSound {
public:
    CaptureSound();
    ~CaptureSound();
    CaptureSound(const CaptureSound&) = delete;
    CaptureSound& operator=(const CaptureSound&) = delete;

    void play();
    // Waits until the sound has ended, `limitMs` at most.
    void waitForEnd(int limitMs);

private:
    static void finished(ca_context* context, unsigned id, int error, void* self);

    ca_context* context_ = nullptr;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool playing_ = false;
};

}  // namespace qiro::screencapture
