/*
 * Answers bundle lookups from an in-memory map, filled at construction or changed later through a
 * setter that shares a mutex with the lookup.
 */
#pragma once
#include "platform/BundleInfo.h"

#include <map>
#include <mutex>

namespace qiro {

// Package facts set by the test, of any JSON type.
class StaticBundleInfo final : public BundleInfo {
public:
    StaticBundleInfo() = default;
    explicit StaticBundleInfo(std::map<std::string, Json> values) : values_(std::move(values)) {}
    std::optional<Json> infoValue(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        // Returned as a copy, so a later set() on another thread cannot change what the caller
        // holds.
        return it->second;
    }
    void set(const std::string& key, Json value) {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Json> values_;
};

}  // namespace qiro
