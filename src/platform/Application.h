#pragma once
// The running application as windows and the application coordinator need it.
namespace qiro {

// Regular: a Dock (task bar) icon and menus; accessory: no Dock icon, windows still shown.
enum class ActivationPolicy { regular, accessory };

class Application {
public:
    virtual ~Application() = default;
    // Brings the application to the front (main thread); with `ignoringOtherApps` even when another one is active.
    virtual void activate(bool ignoringOtherApps) = 0;
    // Main thread.
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
};

}  // namespace qiro
