#pragma once
#include "web/BaseWindowController.h"

namespace qiro {

// The floating pinned image of one capture task: borderless, above normal windows, on every space, closable from
// the keyboard, dragged by its content.
class PinToTopWindowController final : public BaseWindowController {
public:
    // Throws ErrorException for a task id that is not a single path component.
    explicit PinToTopWindowController(std::string taskId,
                                      std::shared_ptr<WebPlatform> platform);
    static PageWindowOptions options(const std::string& taskId);
    const std::string& taskId() const { return taskId_; }
    // The content's rounded look: 6-point corners and a 1-point border of white at 20 % opacity.
    static void applyRoundedStyle(WindowChrome& chrome);

private:
    const std::string taskId_;
};

}  // namespace qiro
