#pragma once
// Lets the user pick a colour from anywhere on the screen (main thread).
#include <functional>
#include <optional>

namespace qiro {

// A colour in sRGB, each component 0..1.
struct SampledColor {
    double red = 0;
    double green = 0;
    double blue = 0;
};

class ColorSampler {
public:
    // The picked colour converted to sRGB, or nothing when the user cancelled or the conversion failed.
    using Completion = std::function<void(std::optional<SampledColor>)>;
    virtual ~ColorSampler() = default;
    // Shows the sampler and answers through `done` once the user picks or cancels; false when it cannot start (then
    // `done` is never called).
    virtual bool sample(Completion done) = 0;
};

}  // namespace qiro
