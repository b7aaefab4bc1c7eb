#pragma once
// Key-down events delivered to this application, seen before its focused window gets them (main thread).
#include "platform/Window.h"

#include <functional>

namespace qiro {

class LocalKeyMonitor {
public:
    // Answers true to swallow the event; false passes it on unchanged.
    using Handler = std::function<bool(const InputEvent& keyDown)>;
    virtual ~LocalKeyMonitor() = default;
    // Installs the one handler of the process; later calls replace it.
    virtual void install(Handler handler) = 0;
};

}  // namespace qiro
