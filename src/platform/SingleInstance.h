#pragma once
// The running copy's end of the single-instance channel: what a second launch asks of it.
#include <functional>
#include <string>
#include <vector>

namespace qiro {

// A second launch's request: bring the main window back (`reopen`) and open the given absolute file paths.
struct ReopenRequest {
    bool reopen = true;
    std::vector<std::string> paths;
    bool operator==(const ReopenRequest&) const = default;
};

class ReopenChannel {
public:
    using Handler = std::function<void(const ReopenRequest&)>;
    virtual ~ReopenChannel() = default;
    // Replaces the handler (main thread). Requests run it on the main loop, in order of arrival; requests that
    // arrived before any handler was installed are handed to the first one.
    virtual void install(Handler handler) = 0;
};

}  // namespace qiro
