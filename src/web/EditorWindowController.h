#pragma once
#include "web/BaseWindowController.h"

namespace qiro {

// The editor of one capture task.
class EditorWindowController final : public BaseWindowController {
public:
    // Throws ErrorException for a task id that is not a single path component.
    explicit EditorWindowController(std::string taskId, std::shared_ptr<WebPlatform> platform);
    static PageWindowOptions options(const std::string& taskId, const std::string& winId);
    const std::string& taskId() const { return taskId_; }

private:
    const std::string taskId_;
};

}  // namespace qiro
