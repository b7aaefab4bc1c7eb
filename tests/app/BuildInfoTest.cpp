/*
 * Checks how BuildInfo reads the version, build number, beta channel and toolbar choice from a
 * bundle and user defaults, and how a theme name becomes a forced appearance. In-memory sources
 * let the tests set single keys, while one test reads the facts compiled into the program. A
 * missing value or one of another JSON type gives the fallback, not an error.
 */
#include "app/BuildInfo.h"
#include "app/CompiledBundleInfo.h"
#include "platform/headless/HeadlessAppearance.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "platform/headless/StaticBundleInfo.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

TEST(BuildInfoTest, PackageFactsWithTheirFallbacks) {
    struct Case {
        // An empty optional leaves the key unset, while Json(nullptr) stores a null under it. The
        // last row's build is such a null and still yields "0".
        std::optional<Json> beta, version, build;
        const char* description;
    } cases[] = {
        {std::nullopt, Json("1.2.0"), Json("45"), "1.2.0 (45) channel=developerId debug=false"},
        {Json(true), Json("2.0.0"), Json("7"), "2.0.0 (7) channel=beta debug=false"},
        {Json(false), std::nullopt, std::nullopt, "0.0.0 (0) channel=developerId debug=false"},
        // Values of another type count as missing.
        {Json("true"), Json(2), Json(45), "0.0.0 (0) channel=developerId debug=false"},
        {Json(1), Json::array(), Json(nullptr), "0.0.0 (0) channel=developerId debug=false"},
    };
    for (const auto& c : cases) {
        auto bundle = std::make_shared<StaticBundleInfo>();
        if (c.beta) bundle->set(BuildInfo::kBetaChannelKey, *c.beta);
        if (c.version) bundle->set(BuildInfo::kVersionKey, *c.version);
        if (c.build) bundle->set(BuildInfo::kBuildNumberKey, *c.build);
        BuildInfo info(bundle, std::make_shared<MemoryUserDefaults>());
        EXPECT_EQ(info.buildDescription(), c.description);
    }
}

// One BuildInfo object is asked before and after its sources change, so a value cached at
// construction or first use would fail the second half.
TEST(BuildInfoTest, FactsAreReadAfreshAtEveryCall) {
    auto bundle = std::make_shared<StaticBundleInfo>();
    auto defaults = std::make_shared<MemoryUserDefaults>();
    BuildInfo info(bundle, defaults);
    EXPECT_FALSE(info.isBetaChannel());
    EXPECT_TRUE(info.nativeToolbarEnabled());  // never written: the native toolbar
    bundle->set(BuildInfo::kBetaChannelKey, true);
    defaults->set(BuildInfo::kNativeToolbarKey, false);
    EXPECT_TRUE(info.isBetaChannel());
    EXPECT_FALSE(info.nativeToolbarEnabled());
    // Only a JSON false turns the native toolbar off. The string "false", zero and null count as
    // never written.
    for (const Json& other : {Json("false"), Json(0), Json(nullptr)}) {
        defaults->set(BuildInfo::kNativeToolbarKey, other);
        EXPECT_TRUE(info.nativeToolbarEnabled()) << other.dump();
    }
}

TEST(BuildInfoTest, CompiledFactsComeFromTheBuildConfiguration) {
    BuildInfo info(std::make_shared<CompiledBundleInfo>(), std::make_shared<MemoryUserDefaults>());
    EXPECT_FALSE(info.appVersion().empty());
    // "0.0.0" and "0" are the fallbacks, so seeing either would mean the compiled facts were not
    // found.
    EXPECT_NE(info.appVersion(), "0.0.0");
    EXPECT_NE(info.buildNumber(), "0");
    EXPECT_EQ(CompiledBundleInfo().infoValue("NoSuchKey"), std::nullopt);
}

TEST(BuildInfoTest, ThemeSetsOrClearsTheForcedAppearance) {
    struct Case {
        std::optional<std::string> theme;
        std::optional<ColorScheme> forced;
    } cases[] = {
        {"light", ColorScheme::light}, {"dark", ColorScheme::dark}, {"system", std::nullopt},
        {"Dark", std::nullopt},        {"", std::nullopt},          {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        HeadlessAppearance appearance(ColorScheme::light);
        // Each case starts from a forced dark scheme, so an expected nullopt shows that the theme
        // cleared it. "Dark" clears it too, since names are matched with their case.
        appearance.setAppearance(ColorScheme::dark);
        applyAppearance(appearance, c.theme);
        EXPECT_EQ(appearance.forcedScheme(), c.forced) << c.theme.value_or("none");
    }
}

}  // namespace
}  // namespace qiro
