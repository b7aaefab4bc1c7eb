#include "CaptureSound.h"

#include <canberra.h>
#include <dlfcn.h>

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qiro::screencapture {

namespace {

// What the sound library's ALSA back end reported, first message only. ALSA's own handler writes every message to
// standard error (eight lines where there is no sound card); this one keeps the first for a single line.
std::mutex soundErrorMutex;
std::string firstSoundError;

void keepFirstAlsaError(const char* file, int line, const char* function, int, const char* format, ...) {
    (void)file;
    (void)line;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard lock(soundErrorMutex);
    if (firstSoundError.empty()) firstSoundError = std::string(function ? function : "") + ": " + text;
}

// Installs the handler in the process's ALSA library, loaded here first so the back end loaded later shares it.
// Without the library (or the symbol) nothing is reported and nothing needs quieting.
void quietAlsa() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!alsa) return;
    if (auto set = reinterpret_cast<int (*)(Handler)>(::dlsym(alsa, "snd_lib_error_set_handler"))) {
        set(&keepFirstAlsaError);
    }
}

// The host's level rule for its own log lines: debug lines only when QIRO_LOG_LEVEL is "debug".
bool debugLogging() {
    const char* level = std::getenv("QIRO_LOG_LEVEL");
    if (!level) return false;
    std::string word;
    for (const char* c = level; *c; ++c) {
        if (!std::isspace(static_cast<unsigned char>(*c)))
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    return word == "debug";
}

}  // namespace

CaptureSound::CaptureSound() {
    quietAlsa();
    if (ca_context_create(&context_) != CA_SUCCESS) context_ = nullptr;
}

CaptureSound::~CaptureSound() {
    if (context_) ca_context_destroy(context_);  // cancels a sound still playing; its callback runs first
}

void CaptureSound::play() {
    if (!context_) return;
    ca_proplist* properties = nullptr;
    if (ca_proplist_create(&properties) != CA_SUCCESS) return;
    ca_proplist_sets(properties, CA_PROP_EVENT_ID, "screen-capture");
    ca_proplist_sets(properties, CA_PROP_EVENT_DESCRIPTION, "Screenshot taken");
    int result;
    {
        std::lock_guard lock(mutex_);
        result = ca_context_play_full(context_, 1, properties, &CaptureSound::finished, this);
        playing_ = result == CA_SUCCESS;
    }
    ca_proplist_destroy(properties);
    if (result != CA_SUCCESS && debugLogging()) {
        // A machine without a sound device: one line, at the debug level.
        std::string why;
        {
            std::lock_guard lock(soundErrorMutex);
            why = firstSoundError;
        }
        std::fprintf(stderr, "[DEBUG][CaptureSound] capture sound not played: %s%s%s\n", ca_strerror(result),
                     why.empty() ? "" : "; ", why.c_str());
    }
}

void CaptureSound::waitForEnd(int limitMs) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return !playing_; });
}

void CaptureSound::finished(ca_context*, unsigned, int, void* self) {
    auto* sound = static_cast<CaptureSound*>(self);
    std::lock_guard lock(sound->mutex_);
    sound->playing_ = false;
    sound->ended_.notify_all();
}

}  // namespace qiro::screencapture
