#pragma once
#include "web/BaseWindowController.h"

namespace qiro {

// The history of captures.
class HistoryWindowController final : public BaseWindowController {
public:
    explicit HistoryWindowController(std::shared_ptr<WebPlatform> platform);
    static PageWindowOptions options();
};

}  // namespace qiro
