/*
 * Pins down how ActionRouter registers handlers, runs them and turns whatever they do into one
 * ActionOutcome, and how describeErrorChain writes nested errors for the log. Most router tests
 * register small handlers that return, throw or reply later, then send calls through callNow,
 * which waits for the answer. The page-facing text and the log line are checked separately,
 * because for some actions they differ. Registration is open on a plain router and closed by
 * seal(), while makeSealed() returns one that is already closed.
 */
#include "bridge/ActionRouter.h"
#include "bridge/ErrorChain.h"
#include "core/Dispatch.h"
#include "core/Error.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace qiro {
namespace {

// Blocks until the router answers, and runs no loop, so a handler must reply during the call or
// from another thread. Capturing the promise by reference works because get() keeps this frame
// alive until the answer is set. The promise takes one value: a second answer would make set_value
// throw.
ActionOutcome callNow(const ActionRouter& router, const std::string& name, const Json& args = Json::array()) {
    std::promise<ActionOutcome> result;
    router.call(name, args, ActionContext{}, [&](ActionOutcome o) { result.set_value(std::move(o)); });
    return result.get_future().get();
}

std::string pageText(const ActionOutcome& o) { return o.error ? o.error->description() : "<ok>"; }

TEST(ActionError, DescriptionsAreThePageTexts) {
    EXPECT_EQ(ActionError::unimplemented("x").description(), "action 'x' is not implemented");
    EXPECT_EQ(ActionError::invalidArguments("settingsSet requires (key, value)").description(),
              "invalid arguments: settingsSet requires (key, value)");
    EXPECT_EQ(ActionError::runtime("boom").description(), "boom");
}

TEST(ActionRouter, UnknownAndCaseSensitiveNamesFailWithBothPrefixesAndNoLogLine) {
    test::LogCapture log;
    // An empty registrar list still yields a router that knows "ping", as the next check shows.
    auto router = ActionRouter::makeSealed({});
    EXPECT_EQ(callNow(*router, "ping").value, Json("pong"));
    for (const std::string name : {"nosuchAction", "Ping"}) {
        auto outcome = callNow(*router, name);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error->kind(), ActionError::Kind::unimplemented);
        // The two prefixes come from nesting: the router's error carries "unimplemented action:
        // Ping" as the action name, and description() then wraps that whole text in "action '...'
        // is not implemented".
        EXPECT_EQ(pageText(outcome), "action 'unimplemented action: " + name + "' is not implemented");
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(ActionRouter, MapsEveryKindOfFailureAndLogsIt) {
    test::LogCapture log;
    ActionRouter router;
    router.registerHandler("nothing", [](const ActionContext&, const Json&) { return std::nullopt; });
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which cannot serve as a handler result.
    router.registerHandler("settingsSet", [](const ActionContext&, const Json&) -> std::optional<Json> {
        throw ActionError::invalidArguments("settingsSet requires (key, value)");
    });
    router.registerHandler("boom", [](const ActionContext&, const Json&) -> std::optional<Json> {
        throw ActionError::runtime("boom");
    });
    router.registerHandler("std", [](const ActionContext&, const Json&) -> std::optional<Json> {
        throw std::runtime_error("disk on fire");
    });
    // An int is not a std::exception and has no message to take over, so the expected text is the
    // fixed "unknown error".
    router.registerHandler("odd", [](const ActionContext&, const Json&) -> std::optional<Json> { throw 42; });
    // Both handlers below throw the same outer error with this same cause, so any difference
    // between their log lines can come only from the action name.
    auto nested = std::make_shared<Error>("NSPOSIXErrorDomain", 2, "No such file", nullptr, "NSError");
    router.registerHandler("ocrRecognize", [nested](const ActionContext&, const Json&) -> std::optional<Json> {
        throw ErrorException(Error("VNErrorDomain", 9, "recognition failed", nested, "NSError"));
    });
    router.registerHandler("captureX", [nested](const ActionContext&, const Json&) -> std::optional<Json> {
        throw ErrorException(Error("VNErrorDomain", 9, "recognition failed", nested, "NSError"));
    });

    auto ok = callNow(router, "nothing");
    EXPECT_TRUE(ok.ok());
    EXPECT_FALSE(ok.value.has_value());
    // Checked before any failing call, while the log must still be empty: a success without a
    // value is not logged.
    EXPECT_TRUE(log.lines().empty());

    struct Case {
        std::string action, page, logged;
    };
    const std::vector<Case> cases = {
        {"settingsSet", "invalid arguments: settingsSet requires (key, value)",
         "[WARN][ActionRouter] action=settingsSet error=invalid arguments: settingsSet requires (key, value)"},
        {"boom", "boom", "[WARN][ActionRouter] action=boom error=boom"},
        {"std", "disk on fire", "[WARN][ActionRouter] action=std error=disk on fire"},
        {"odd", "unknown error", "[WARN][ActionRouter] action=odd error=unknown error"},
        // The page reads the plain description; the log line of an "ocr" action carries the chain.
        {"ocrRecognize", "recognition failed",
         "[WARN][ActionRouter] action=ocrRecognize error=type=NSError domain=VNErrorDomain code=9 <- "
         "type=NSError domain=NSPOSIXErrorDomain code=2"},
        {"captureX", "recognition failed", "[WARN][ActionRouter] action=captureX error=recognition failed"},
    };
    for (const auto& c : cases) {
        auto outcome = callNow(router, c.action);
        EXPECT_EQ(pageText(outcome), c.page) << c.action;
        EXPECT_TRUE(log.contains(c.logged)) << c.action;
    }
    // The six failing calls must leave six lines in total, so a failure logged twice is caught
    // even though contains() would accept it.
    EXPECT_EQ(log.lines().size(), cases.size());
}

TEST(ActionRouter, AsyncHandlersAnswerOnceFromAnyThread) {
    ActionRouter router;
    router.registerAsyncHandler("later", [](const ActionContext&, const Json& args, ActionReply reply) {
        // The handler returns before the task runs, so the task keeps its own copies of reply and
        // args. The later fail() must be dropped, as the first answer has already settled the
        // call.
        TaskPool::shared().async([reply, args] {
            reply.resolve(args);
            reply.fail(ActionError::runtime("ignored: the call already has its answer"));
        });
    });
    router.registerAsyncHandler("throws", [](const ActionContext&, const Json&, ActionReply) {
        // Throws without touching its reply. The router has to turn the exception into the answer,
        // or callNow would wait forever.
        throw ActionError::runtime("before answering");
    });
    EXPECT_EQ(callNow(router, "later", Json::array({1, "a"})).value, Json::array({1, "a"}));
    EXPECT_EQ(pageText(callNow(router, "throws")), "before answering");
}

TEST(ActionRouter, RegistrationIsOpenUntilSealedAndKeepsOrder) {
    ActionRouter router;
    ActionRouter::registerBridgeActions(router);
    router.registerHandler("b", [](const ActionContext&, const Json&) { return Json(1); });
    router.registerHandler("a", [](const ActionContext&, const Json&) { return Json(2); });
    // Registering "b" again replaces its handler but keeps its place: the names stay ping, b, a,
    // and calling "b" now gives 3 instead of 1.
    router.registerHandler("b", [](const ActionContext&, const Json&) { return Json(3); });
    EXPECT_EQ(router.names(), (std::vector<std::string>{"ping", "b", "a"}));
    EXPECT_EQ(callNow(router, "b").value, Json(3));
    router.seal();
    EXPECT_THROW(router.registerHandler("c", [](const ActionContext&, const Json&) { return std::nullopt; }),
                 std::logic_error);
    // The refused registration must also leave no trace behind.
    EXPECT_FALSE(router.hasHandler("c"));

    auto built = ActionRouter::makeSealed({[](ActionRouter& r) {
        r.registerHandler("moduleAction", [](const ActionContext&, const Json&) { return Json(true); });
    }});
    EXPECT_TRUE(built->isSealed());
    // The built-in "ping" is registered ahead of the actions the registrars add.
    EXPECT_EQ(built->names(), (std::vector<std::string>{"ping", "moduleAction"}));
}

TEST(ErrorChain, DescribesUpToSixEntriesOutermostFirst) {
    std::shared_ptr<Error> inner;
    // Builds from the inside out: D7 is made first with no cause, and each later error wraps the
    // previous one, leaving D1 outermost. With seven errors in the chain, the expected text stops
    // after D6 and gives no sign that D7 was left out.
    for (int i = 7; i >= 1; --i) inner = std::make_shared<Error>("D" + std::to_string(i), -i, "e", inner, "T");
    EXPECT_EQ(describeErrorChain(*inner),
              "type=T domain=D1 code=-1 <- type=T domain=D2 code=-2 <- type=T domain=D3 code=-3 <- "
              "type=T domain=D4 code=-4 <- type=T domain=D5 code=-5 <- type=T domain=D6 code=-6");

    // The call named inside e5rtError(...) decides whether a kind is added: this one gives
    // kind=e5rt_compute_creation, while "other" below adds nothing.
    const std::string call = "e5rt_execution_stream_operation_create_precompiled_compute_operation_with_options";
    EXPECT_EQ(describeErrorChain(Error("com.apple.vis", 3, "e5rtError(" + call + ")", nullptr, "E")),
              "type=E domain=com.apple.vis code=3 kind=e5rt_compute_creation");
    EXPECT_EQ(describeErrorChain(Error("com.apple.vis", 3, "e5rtError(other)", nullptr, "E")),
              "type=E domain=com.apple.vis code=3");
    // An error created without a type name is described as qiro::Error.
    EXPECT_EQ(describeErrorChain(Error("X", 0, "")), "type=qiro::Error domain=X code=0");
}

}  // namespace
}  // namespace qiro
