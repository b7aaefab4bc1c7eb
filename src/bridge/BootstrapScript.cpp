#include "bridge/BootstrapScript.h"

namespace qiro {

namespace {
constexpr std::string_view kMarker = "__QIRO_BOOTSTRAP_CONFIG__";
}

Json BootstrapConfig::toJson() const {
    Json j = Json::object();
    j["theme"] = theme;
    j["is_beta"] = isBeta;
    j["is_dev"] = isDev;
    j["supports_launch_at_login"] = supportsLaunchAtLogin;
    j["win_id"] = winId;
    // Constants of the page interface, as the front-end was written against them.
    j["platform"] = "darwin";
    j["is_mac"] = true;
    j["is_mas"] = false;
    j["is_win"] = false;
    j["cmd_or_ctrl_key"] = "\u2318";
    j["alt_or_option_key"] = "\u2325";
    j["shift_key"] = "\u21e7";
    j["hotkey_and"] = "";
    return j;
}

std::string buildBootstrapScript(const BootstrapConfig& config) {
    const Json object = config.toJson();
    std::string text;
    if (auto page = toPageText(object)) {
        text = *page;
    } else {
        // Invalid UTF-8 in a value: re-read the text with replacement characters, then escape as usual.
        auto repaired = parseJson(object.dump(-1, ' ', false, Json::error_handler_t::replace));
        text = repaired ? toPageText(*repaired).value_or("{}") : "{}";
    }
    std::string script(bootstrapScriptTemplate());
    const size_t at = script.rfind(kMarker);
    if (at != std::string::npos) script.replace(at, kMarker.size(), text);
    return script;
}

}  // namespace qiro
