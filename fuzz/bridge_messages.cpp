// Feeds arbitrary script messages to a page's bridge: the first byte picks one of the eight message names (or, past
// them, a name read from the input up to a NUL), the rest is the body, as JSON when it parses and as a string
// otherwise. Nothing may crash, and every script the page receives back must be a call of one of the two page
// globals with a JSON argument.
#include "foundation/Logger.h"
#include "support/PageHarness.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

class NullLogSink final : public qiro::LogSink {
public:
    void write(qiro::LogType, const std::string&) override {}
};

struct Fixture {
    Fixture() {
        qiro::Logger::setShared(
            std::make_shared<qiro::Logger>(std::make_shared<NullLogSink>(), qiro::Logger::LogLevel::debug));
        auto echo = [](const qiro::ActionContext&, const qiro::Json& args) -> std::optional<qiro::Json> {
            if (!args.empty() && args[0].is_string() && args[0] == "throw") throw qiro::ActionError::runtime("");
            return args;
        };
        env.router->registerHandler("echo", echo);
        env.router->registerHandler("ocrEcho", echo);
        page = std::make_unique<qiro::test::Page>(env, "fuzz_1");
        other = std::make_unique<qiro::test::Page>(env, "fuzz_2");
    }
    qiro::test::PageEnvironment env;
    std::unique_ptr<qiro::test::Page> page;
    std::unique_ptr<qiro::test::Page> other;
};

void checkScripts(qiro::test::Page& page) {
    for (const auto& script : page.takeScripts()) {
        if (!qiro::test::decodeReplyScript(script) && !qiro::test::decodeEventScript(script)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture();
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto& names = qiro::AgentBridge::messageNames();
    const auto pick = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);

    std::string name;
    if (pick < names.size() * 16) {
        name = names[pick % names.size()];
    } else {
        const size_t end = input.find('\0');
        name = std::string(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }
    qiro::Json body;
    if (auto parsed = qiro::parseJson(input)) {
        body = std::move(*parsed);
    } else {
        body = std::string(input);
    }

    auto& page = *fixture->page;
    // Moved, never copied: a copy of a deeply nested body would recurse here, before the bridge can refuse it.
    if (page.controller->handler(name)) {
        page.post(name, std::move(body));
    } else {
        page.bridge->handleMessage(name, body);
    }
    fixture->env.run();
    while (fixture->env.popUp->openCount() > 0) {
        fixture->env.popUp->choose({0});
        fixture->env.popUp->dismiss();
    }
    fixture->env.run();
    checkScripts(page);
    checkScripts(*fixture->other);
    return 0;
}
