#pragma once
// The screen colour picker on X11: the pointer and keyboard grabbed with a crosshair cursor, one pixel of the root
// window read on a left click and converted to sRGB (the X server's pixels are taken as sRGB), Escape or any other
// button cancels. The grab is released on every path: pick, cancel, a broken grab and destruction. Main thread.
#include "platform/ColorSampler.h"

namespace qiro {

class DesktopColorSampler final : public ColorSampler {
public:
    DesktopColorSampler();
    ~DesktopColorSampler() override;
    DesktopColorSampler(const DesktopColorSampler&) = delete;
    DesktopColorSampler& operator=(const DesktopColorSampler&) = delete;

    // False while a sampling runs or when the grab is refused (another client holds the pointer or keyboard).
    bool sample(Completion done) override;
    bool isSampling() const { return static_cast<bool>(done_); }

private:
    struct Signals;
    // Releases the grab, then answers once.
    void finish(std::optional<SampledColor> color);

    void* invisible_;  // GtkWidget*: the input-only window that owns the grab
    Completion done_;
};

}  // namespace qiro
