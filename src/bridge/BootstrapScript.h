#pragma once
// The page-side bridge script (resources/bootstrap/bootstrap.js, compiled in) and its parameters.
#include "core/Json.h"

#include <string>
#include <string_view>

namespace qiro {

// The script file as shipped, with its configuration marker.
std::string_view bootstrapScriptTemplate();

struct BootstrapConfig {
    std::string theme = "light";  // "light" or "dark"
    bool isBeta = false;
    bool isDev = false;
    bool supportsLaunchAtLogin = true;
    std::string winId;

    // The one JSON object the script reads: these values and the constants the front-end expects.
    Json toJson() const;
};

// The script with the configuration object in place of its marker. The object is compact JSON with U+2028 and
// U+2029 escaped and invalid UTF-8 replaced, so no value can end the expression it stands in.
std::string buildBootstrapScript(const BootstrapConfig& config);

}  // namespace qiro
