#pragma once
#include "web/BaseWindowController.h"

namespace qiro {

// The start window, shown while no usable data folder is set.
class StartWindowController final : public BaseWindowController {
public:
    explicit StartWindowController(std::shared_ptr<WebPlatform> platform);
    static PageWindowOptions options();
};

}  // namespace qiro
