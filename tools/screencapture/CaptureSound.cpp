#include "CaptureSound.h"

#include <canberra.h>

#include <chrono>

namespace qiro::screencapture {

CaptureSound::CaptureSound() {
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
    std::lock_guard lock(mutex_);
    playing_ = ca_context_play_full(context_, 1, properties, &CaptureSound::finished, this) == CA_SUCCESS;
    ca_proplist_destroy(properties);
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
