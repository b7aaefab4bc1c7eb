/*
 * Answers each question about the build with a fresh lookup in the bundle or the user defaults,
 * checking the type before using a value, and turns the theme setting into an appearance.
 */
#include "app/BuildInfo.h"

#include "platform/BundleInfo.h"
#include "platform/UserDefaults.h"

namespace qiro {

namespace {

std::string infoString(const BundleInfo& bundle, const char* key, const char* fallback) {
    // Values are not converted: a build number stored as the number 12 gives the fallback "0".
    auto value = bundle.infoValue(key);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

}  // namespace

BuildInfo::BuildInfo(std::shared_ptr<const BundleInfo> bundle, std::shared_ptr<const UserDefaults> defaults)
    : bundle_(std::move(bundle)), defaults_(std::move(defaults)) {}

bool BuildInfo::isBetaChannel() const {
    auto value = bundle_->infoValue(kBetaChannelKey);
    return value && value->is_boolean() && value->get<bool>();
}

bool BuildInfo::nativeToolbarEnabled() const {
    auto value = defaults_->object(kNativeToolbarKey);
    // The default is the reverse of isBetaChannel(): without a boolean the left side is already
    // true and the value is not read.
    return !(value && value->is_boolean()) || value->get<bool>();
}

std::string BuildInfo::appVersion() const { return infoString(*bundle_, kVersionKey, "0.0.0"); }

std::string BuildInfo::buildNumber() const { return infoString(*bundle_, kBuildNumberKey, "0"); }

std::string BuildInfo::bundleIdentifier() const { return infoString(*bundle_, kBundleIdentifierKey, ""); }

std::optional<std::string> BuildInfo::updatePublicKey() const {
    auto value = bundle_->infoValue(kUpdatePublicKeyKey);
    // An empty text is still returned, so callers can tell it from a missing key.
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::string BuildInfo::buildDescription() const {
    // With every key missing this gives "0.0.0 (0) channel=developerId debug=false".
    return appVersion() + " (" + buildNumber() + ") channel=" + (isBetaChannel() ? "beta" : "developerId") +
           " debug=false";
}

void applyAppearance(Appearance& appearance, const std::optional<std::string>& theme) {
    // An empty optional equals neither text, and case matters, so "Dark" also follows the system.
    if (theme == "light") {
        appearance.setAppearance(ColorScheme::light);
    } else if (theme == "dark") {
        appearance.setAppearance(ColorScheme::dark);
    } else {
        appearance.setAppearance(std::nullopt);
    }
}

}  // namespace qiro
