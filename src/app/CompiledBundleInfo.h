#pragma once
#include "platform/BundleInfo.h"

namespace qiro {

// The package facts of this executable, fixed when the build was configured (QIRO_VERSION, QIRO_BUILD_NUMBER,
// QIRO_BETA_CHANNEL).
class CompiledBundleInfo final : public BundleInfo {
public:
    std::optional<Json> infoValue(const std::string& key) const override;
};

}  // namespace qiro
