#pragma once
// In-memory stand-ins for the file manager, the colour sampler and the font list.
#include "core/Ascii.h"
#include "platform/ColorSampler.h"
#include "platform/FileRevealer.h"
#include "platform/FontCatalog.h"

#include <mutex>
#include <vector>

namespace qiro {

// Records every item it was asked to show.
class RecordingFileRevealer final : public FileRevealer {
public:
    void reveal(const std::filesystem::path& item) override {
        std::lock_guard lock(mutex_);
        revealed_.push_back(item);
    }
    std::vector<std::filesystem::path> revealed() const {
        std::lock_guard lock(mutex_);
        return revealed_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> revealed_;
};

// Keeps each started sampling until the test answers it; can be made to refuse to start.
class ScriptedColorSampler final : public ColorSampler {
public:
    bool sample(Completion done) override {
        std::lock_guard lock(mutex_);
        ++starts_;
        if (refuseStart_) return false;
        pending_.push_back(std::move(done));
        return true;
    }
    void setRefuseStart(bool refuse) {
        std::lock_guard lock(mutex_);
        refuseStart_ = refuse;
    }
    int starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    // Calls the completion of the `index`-th started sampling (it may be called again, as a faulty sampler would).
    void answer(size_t index, std::optional<SampledColor> color) {
        Completion done;
        {
            std::lock_guard lock(mutex_);
            done = pending_.at(index);
        }
        done(color);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Completion> pending_;
    bool refuseStart_ = false;
    int starts_ = 0;
};

// A fixed list of families; collation is by ASCII case-folded bytes.
class StaticFontCatalog final : public FontCatalog {
public:
    explicit StaticFontCatalog(std::vector<FontFamily> families) : families_(std::move(families)) {}
    std::vector<FontFamily> families() const override { return families_; }
    bool orderedBefore(const std::string& a, const std::string& b) const override {
        return asciiLowercase(a) < asciiLowercase(b);
    }

private:
    std::vector<FontFamily> families_;
};

}  // namespace qiro
