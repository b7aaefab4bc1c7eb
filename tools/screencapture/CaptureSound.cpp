#include "CaptureSound.h"

#include <canberra.h>
#include <dlfcn.h>

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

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

// The sound library, loaded on the first capture that plays a sound rather than at every start (it and the
// libraries it needs take a third of a silent run's start-up). Null members when it cannot be loaded.
struct Canberra {
    decltype(&ca_context_create) contextCreate = nullptr;
    decltype(&ca_context_destroy) contextDestroy = nullptr;
    decltype(&ca_context_play_full) playFull = nullptr;
    decltype(&ca_proplist_create) proplistCreate = nullptr;
    decltype(&ca_proplist_destroy) proplistDestroy = nullptr;
    decltype(&ca_proplist_sets) proplistSets = nullptr;
    decltype(&ca_strerror) strerror = nullptr;
};

const Canberra& canberra() {
    static const Canberra library = [] {
        Canberra c;
        void* handle = ::dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return c;
        const auto bind = [handle](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
            return function != nullptr;
        };
        if (bind(c.contextCreate, "ca_context_create") && bind(c.contextDestroy, "ca_context_destroy") &&
            bind(c.playFull, "ca_context_play_full") && bind(c.proplistCreate, "ca_proplist_create") &&
            bind(c.proplistDestroy, "ca_proplist_destroy") && bind(c.proplistSets, "ca_proplist_sets") &&
            bind(c.strerror, "ca_strerror")) {
            return c;
        }
        return Canberra{};
    }();
    return library;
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
    if (!canberra().contextCreate) return;
    quietAlsa();
    if (canberra().contextCreate(&context_) != CA_SUCCESS) context_ = nullptr;
}

CaptureSound::~CaptureSound() {
    if (context_) canberra().contextDestroy(context_);  // cancels a sound still playing; its callback runs first
}

void CaptureSound::play() {
    if (!context_) return;
    ca_proplist* properties = nullptr;
    const Canberra& ca = canberra();
    if (ca.proplistCreate(&properties) != CA_SUCCESS) return;
    ca.proplistSets(properties, CA_PROP_EVENT_ID, "screen-capture");
    ca.proplistSets(properties, CA_PROP_EVENT_DESCRIPTION, "Screenshot taken");
    int result;
    {
        std::lock_guard lock(mutex_);
        result = ca.playFull(context_, 1, properties, &CaptureSound::finished, this);
        playing_ = result == CA_SUCCESS;
    }
    ca.proplistDestroy(properties);
    if (result != CA_SUCCESS && debugLogging()) {
        // A machine without a sound device: one line, at the debug level.
        std::string why;
        {
            std::lock_guard lock(soundErrorMutex);
            why = firstSoundError;
        }
        std::fprintf(stderr, "[DEBUG][CaptureSound] capture sound not played: %s%s%s\n", ca.strerror(result),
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
