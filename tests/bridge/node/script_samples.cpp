// Produces, through the real bridge and hub, the scripts the host sends to pages, for the Node tests of the
// bootstrap script (bootstrap.test.mjs):
//   script_samples bootstrap            {"plain": <script>, "hostile": <script>, "hostileWinId": <id>}
//   script_samples replies <cb>...      reply scripts for the calls with those callback ids (value i for the
//                                       i-th id; one id past the values gets a failure)
//   script_samples events               event scripts, one per value, event "sample"
#include "support/PageHarness.h"

#include <iostream>
#include <string>
#include <vector>

using namespace qiro;
using namespace std::string_literals;

namespace {

// The same values are written out in bootstrap.test.mjs.
std::vector<Json> sampleValues() {
    return {
        Json("line\u2028separator"),
        Json("para\u2029separator"),
        Json("quote \" and 'single'"),
        Json("back\\slash \\u2028 literal"),
        Json("</script><script>alert(1)</script>"),
        Json{{"nested", {"\u2028", "\u2029", "\"\\"}}, {"n", 1.5}, {"t", true}, {"z", nullptr}},
        Json("emoji \U0001F600 and \0 nul"s),
    };
}

const std::string kFailure = "fails with \u2028 \"quotes\" and \\ backslash";
const std::string kHostileWinId = "17_1\"); window.pwned = true; (\"\\\u2028</script>";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return 2;
    test::PageEnvironment env;
    const auto values = sampleValues();

    if (args[0] == "bootstrap") {
        test::Page plain(env, "1702617600123_4821377");
        test::Page hostile(env, kHostileWinId);
        std::cout << Json{{"plain", plain.controller->userScripts().at(0).source},
                          {"hostile", hostile.controller->userScripts().at(0).source},
                          {"hostileWinId", kHostileWinId}}
                         .dump()
                  << "\n";
        return 0;
    }

    test::Page page(env, "w");
    if (args[0] == "replies") {
        env.router->registerHandler("sample", [values](const ActionContext&, const Json& params) -> std::optional<Json> {
            const size_t i = params.at(0).get<size_t>();
            if (i >= values.size()) throw ActionError::runtime(kFailure);
            return values[i];
        });
        for (size_t i = 1; i < args.size(); ++i) {
            page.post("qiro_call", Json{{"action", "sample"}, {"params", {i - 1}}, {"callback", args[i]}});
            env.run();  // one at a time, so the scripts come out in the order of the ids
        }
    } else if (args[0] == "events") {
        for (const auto& v : values) env.hub->emit("sample", Json::array({v}), Json{{"win_id", "__native__"}});
        env.run();
    } else {
        return 2;
    }
    std::cout << Json(page.takeScripts()).dump() << "\n";
    return 0;
}
