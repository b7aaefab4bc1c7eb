#pragma once
// What the application coordinator needs of a toolbar window, native or page kind: its window, showing it and
// re-applying its size after "use_small_toolbar" changed.
#include <memory>

namespace qiro {

class Window;

class ToolbarWindowHosting {
public:
    virtual ~ToolbarWindowHosting() = default;
    // The toolbar's window; null before it exists.
    virtual std::shared_ptr<Window> window() const = 0;
    // Shows the toolbar, bringing the application forward when `activate` (main thread).
    virtual void show(bool activate) = 0;
    // Lays the toolbar out again at the size the settings ask for (main thread).
    virtual void applySize() = 0;
};

}  // namespace qiro
