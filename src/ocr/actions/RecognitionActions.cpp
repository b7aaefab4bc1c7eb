/*
 * Connects the page's recognition calls to the recognition service and the stored auto-copy
 * switch. Handlers that take arguments check them first, so a bad call starts no work. The switch
 * handlers then pass a closure to answerOnMain, while the service handlers give the service a
 * completion built by replyWith, which settles the reply with a result or an error. The handlers
 * share one copy of the services.
 */
#include "ocr/actions/RecognitionActions.h"

#include "bridge/ActionArgs.h"
#include "bridge/ActionRouter.h"
#include "bridge/CommonActionRegistry.h"
#include "core/EventSink.h"
#include "core/MainLoop.h"
#include "ocr/OCRAutoCopy.h"
#include "ocr/OCRService.h"
#include "platform/UserDefaults.h"

#include <stdexcept>

namespace qiro {

namespace {

// Answers a service completion: argument errors as invalid arguments, the rest through the router's rules.
OCRService::Completion replyWith(ActionReply reply) {
    // The reply is captured by value, so the completion can still answer after the handler has
    // returned.
    return [reply](std::optional<Json> result, std::exception_ptr error) {
        if (!error) {
            reply.resolve(std::move(result));
            return;
        }
        // An exception_ptr shows its type only by being rethrown; the specific catch must stay
        // ahead of the catch-all.
        try {
            std::rethrow_exception(error);
        } catch (const OCRArgumentError& e) {
            reply.fail(ActionError::invalidArguments(e.what()));
        } catch (...) {
            reply.reject(error);
        }
    };
}

}  // namespace

void registerRecognitionActions(ActionRouter& router, RecognitionActionServices services) {
    // Checked before the first registration, so a throw leaves the router untouched.
    if (!services.service || !services.capturesFolder || !services.defaults || !services.events ||
        !services.mainLoop) {
        throw std::invalid_argument("recognition actions need their services");
    }
    // The handlers outlive this call, so they hold the services jointly; mainLoop stays a plain
    // pointer and must outlive them.
    auto s = std::make_shared<RecognitionActionServices>(std::move(services));

    // The auto-copy switch first, then recognition: the router lists the group's names in this order.
    router.registerAsyncHandler("ocrGetAutoCopy", [s](const ActionContext&, const Json&, ActionReply reply) {
        answerOnMain(*s->mainLoop, reply, [s]() -> std::optional<Json> { return s->defaults->boolean(kOCRAutoCopyKey); });
    });
    router.registerAsyncHandler("ocrSetAutoCopy", [s](const ActionContext&, const Json& args, ActionReply reply) {
        // Exactly one JSON boolean: a number is refused.
        if (!args.is_array() || args.size() != 1 || !args[0].is_boolean()) {
            throw ActionError::invalidArguments("ocrSetAutoCopy requires (enabled: boolean)");
        }
        // Copied out of args, a reference the closure must not rely on later.
        const bool enabled = args[0].get<bool>();
        answerOnMain(*s->mainLoop, reply, [s, enabled]() -> std::optional<Json> {
            setOCRAutoCopy(enabled, *s->defaults, *s->events);
            return std::nullopt;
        });
    });
    router.registerAsyncHandler("ocrGetCapabilities", [s](const ActionContext&, const Json& args, ActionReply reply) {
        const std::string locale = ActionArgs(args).requireString(0, "ocrGetCapabilities requires (locale)");
        s->service->capabilities(locale, replyWith(reply));
    });
    router.registerAsyncHandler("ocrRecognize", [s](const ActionContext&, const Json& args, ActionReply reply) {
        ActionArgs a(args);
        const std::string failure = "ocrRecognize requires (taskId, language)";
        // The exact count is tested first, so a surplus argument is refused too.
        if (a.size() != 2) throw ActionError::invalidArguments(failure);
        std::string taskId = a.requireString(0, failure);
        std::string language = a.requireString(1, failure);
        s->service->recognize(std::move(taskId), std::move(language), s->capturesFolder(), replyWith(reply));
    });
}

}  // namespace qiro
