#pragma once
// The running application as windows need it.
namespace qiro {

class Application {
public:
    virtual ~Application() = default;
    // Brings the application to the front (main thread); with `ignoringOtherApps` even when another one is active.
    virtual void activate(bool ignoringOtherApps) = 0;
};

}  // namespace qiro
