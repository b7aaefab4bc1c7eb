/*
 * Answers package lookups from values compiled into the executable, comparing the key with each
 * known one and returning nothing for others.
 */
#include "app/CompiledBundleInfo.h"

#include "app/BuildFacts.h"
#include "app/BuildInfo.h"

namespace qiro {

std::optional<Json> CompiledBundleInfo::infoValue(const std::string& key) const {
    if (key == BuildInfo::kVersionKey) return Json(QIRO_APP_VERSION);
    if (key == BuildInfo::kBuildNumberKey) return Json(QIRO_APP_BUILD_NUMBER);
    // The comparison turns the number into a JSON boolean: 0 gives false, 1 gives true.
    if (key == BuildInfo::kBetaChannelKey) return Json(QIRO_BETA_CHANNEL != 0);
    if (key == BuildInfo::kBundleIdentifierKey) return Json(QIRO_BUNDLE_IDENTIFIER);
    if (key == BuildInfo::kUpdatePublicKeyKey) return Json(QIRO_UPDATE_PUBLIC_KEY);
    return std::nullopt;
}

}  // namespace qiro
