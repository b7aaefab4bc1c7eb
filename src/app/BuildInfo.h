#pragma once
// Build facts read afresh at every call: the package's version, build number and channel, and the user's switch
// between the native and the page toolbar. Also the theme setting applied to the application's appearance.
#include "platform/Appearance.h"

#include <memory>
#include <optional>
#include <string>

namespace qiro {

class BundleInfo;
class UserDefaults;

class BuildInfo {
public:
    static constexpr const char* kBetaChannelKey = "QIROBetaChannel";
    static constexpr const char* kVersionKey = "CFBundleShortVersionString";
    static constexpr const char* kBuildNumberKey = "CFBundleVersion";
    static constexpr const char* kNativeToolbarKey = "QiroNativeToolbar";
    static constexpr const char* kBundleIdentifierKey = "CFBundleIdentifier";
    static constexpr const char* kUpdatePublicKeyKey = "QIROUpdatePublicKey";

    BuildInfo(std::shared_ptr<const BundleInfo> bundle, std::shared_ptr<const UserDefaults> defaults);

    // The package's Bool; false when missing or of another type.
    bool isBetaChannel() const;
    // The user defaults' Bool; true (the native toolbar) when missing or of another type.
    bool nativeToolbarEnabled() const;
    // The package's texts; "0.0.0" and "0" when missing or of another type.
    std::string appVersion() const;
    std::string buildNumber() const;
    // The package's identifier; empty when missing or of another type.
    std::string bundleIdentifier() const;
    // The update feed's public key as the package carries it; nothing when missing or not text.
    std::optional<std::string> updatePublicKey() const;
    // "<version> (<build>) channel=<beta|developerId> debug=false".
    std::string buildDescription() const;

private:
    std::shared_ptr<const BundleInfo> bundle_;
    std::shared_ptr<const UserDefaults> defaults_;
};

// "light" and "dark" force that appearance; anything else, or nothing, follows the system again. Main thread.
void applyAppearance(Appearance& appearance, const std::optional<std::string>& theme);

}  // namespace qiro
