/*
 * Answers page calls for the clipboard, image facts, the file manager, colour picking and the font
 * list by passing them to platform services. Registration checks the services once and gives the
 * handlers shared ownership of them, so later calls use them without null checks. Clipboard,
 * reveal, sampler and font work is queued on the main loop, while the image query runs directly in
 * its handler. Arguments are taken out before queuing, because the closures run later.
 */
#include "bridge/DesktopToolActions.h"

#include "bridge/ActionArgs.h"
#include "bridge/CommonActionRegistry.h"
#include "core/MainLoop.h"
#include "platform/Clipboard.h"
#include "platform/ColorSampler.h"
#include "platform/FileRevealer.h"
#include "platform/FontCatalog.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace qiro {

namespace {

int channel(double component) {
    const double scaled = std::round(component * 255.0);  // halves away from zero
    // The range is settled before the cast, since converting an out-of-range double to int is
    // undefined. A component of 0.5 gives 127.5, which rounds to 128 and prints as 80.
    if (!(scaled >= 0)) return 0;                         // negative or NaN
    return scaled > 255 ? 255 : static_cast<int>(scaled);
}

}  // namespace

std::string sampledColorText(const SampledColor& color) {
    // Exactly "#", six digits and the terminator; channel() keeps each value within two hex
    // digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(color.red), channel(color.green), channel(color.blue));
    return text;
}

Json fontFamilyList(const FontCatalog& fonts) {
    std::vector<FontFamily> families = fonts.families();
    // The empty test comes first because front() on an empty string is undefined.
    std::erase_if(families, [](const FontFamily& f) { return f.name.empty() || f.name.front() == '.'; });
    // Families that collate as equal keep the catalog's order.
    std::stable_sort(families.begin(), families.end(),
                     [&](const FontFamily& a, const FontFamily& b) { return fonts.orderedBefore(a.name, b.name); });
    Json out = Json::array();
    for (const auto& f : families) out.push_back(Json{{"name", f.name}, {"display_name", f.displayName}});
    return out;
}

void registerDesktopToolActions(ActionRouter& router, std::shared_ptr<const DesktopToolServices> services) {
    const auto s = std::move(services);
    // Checked before the first registration, so a throw leaves the router untouched.
    if (!s || !s->clipboard || !s->revealer || !s->sampler || !s->fonts || !s->imageInfo || !s->loop) {
        throw std::invalid_argument("desktop tool actions need clipboard, revealer, sampler, fonts, imageInfo, loop");
    }
    router.registerAsyncHandler("toolsCopyText", [s](const ActionContext&, const Json& args, ActionReply reply) {
        std::string text = ActionArgs(args).requireString(0, "toolsCopyText requires (text)");
        answerOnMain(*s->loop, std::move(reply), [s, text = std::move(text)]() -> std::optional<Json> {
            return Json(s->clipboard->writeText(text));
        });
    });
    router.registerHandler("toolsGetImageInfo", [s](const ActionContext&, const Json& args) -> std::optional<Json> {
        const std::string path = ActionArgs(args).requireString(0, "toolsGetImageInfo requires (path)");
        // A file that yields no facts is answered with an empty object, not an error.
        return s->imageInfo(path).value_or(Json::object());
    });
    router.registerAsyncHandler(
        "toolsShowItemInFolder", [s](const ActionContext&, const Json& args, ActionReply reply) {
            std::string path = ActionArgs(args).requireString(0, "toolsShowItemInFolder requires (path)");
            answerOnMain(*s->loop, std::move(reply), [s, path]() -> std::optional<Json> {
                s->revealer->reveal(path);
                return std::nullopt;
            });
        });
    router.registerAsyncHandler("toolsPickColor", [s](const ActionContext&, const Json&, ActionReply reply) {
        // answerOnMain is not used here, because the colour arrives through a completion after
        // this closure may have returned.
        s->loop->async([s, reply] {
            // The sampler's answer is taken once: a second call of the completion is ignored.
            auto answered = std::make_shared<std::atomic<bool>>(false);
            const bool started = s->sampler->sample([reply, answered](std::optional<SampledColor> color) {
                if (answered->exchange(true)) return;
                reply.resolve(color ? Json(sampledColorText(*color)) : Json(nullptr));
            });
            // A sampler that did not start may never call its completion, so null is answered
            // here; the shared flag prevents a second answer if it did call.
            if (!started && !answered->exchange(true)) reply.resolve(Json(nullptr));
        });
    });
    router.registerAsyncHandler("toolsGetFontList", [s](const ActionContext&, const Json&, ActionReply reply) {
        answerOnMain(*s->loop, std::move(reply), [s]() -> std::optional<Json> { return fontFamilyList(*s->fonts); });
    });
}

}  // namespace qiro
