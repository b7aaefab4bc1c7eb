/*
 * Binds the library's page action names to calls on the history, preset, asset, wallpaper and
 * ratio services. Each handler checks its arguments through ActionArgs, throws when a required one
 * is missing or malformed, and hands the rest to its service. Preset handlers only queue their
 * work and answer from the presets' queue; the wallpaper import answers from a callback; the
 * others return their answer directly. Handlers hold shared pointers, so a service lives at least
 * as long as the handlers using it.
 */
#include "library/LibraryActions.h"

#include "bridge/ActionArgs.h"
#include "core/PathComponent.h"
#include "library/CanvasStores.h"
#include "library/HistoryService.h"
#include "library/PresetService.h"
#include "library/WallpaperService.h"

#include <stdexcept>

namespace qiro {

namespace {

// Each registrar calls this before adding any handler, so a missing service throws at registration
// and never leaves half a group registered.
template <class T>
void require(const std::shared_ptr<T>& service, const char* what) {
    if (!service) throw std::invalid_argument(std::string("library actions need ") + what);
}

// Runs the body on the presets' queue and answers from there: preset operations never overlap.
void onPresetQueue(PresetService& presets, ActionReply reply, std::function<std::optional<Json>()> body) {
    // The handler has returned by the time this task runs, so the reply and the body move into it
    // instead of being referenced.
    presets.queue().async([reply = std::move(reply), body = std::move(body)] {
        try {
            reply.resolve(body());
        } catch (...) {
            // Whatever the body throws, argument errors included, becomes the page's answer;
            // without this the call would stay unanswered.
            reply.reject(std::current_exception());
        }
    });
}

// The body gets its arguments on the queue, after the router's call has ended, so the inner lambda
// keeps its own copy of the JSON and builds ActionArgs from that. The bodies passed in below also
// capture the service's shared pointer, which keeps it alive until a queued task is done.
void registerPreset(ActionRouter& router, const std::string& name, const std::shared_ptr<PresetService>& presets,
                    std::function<std::optional<Json>(const ActionArgs&)> body) {
    router.registerAsyncHandler(name, [presets, body](const ActionContext&, const Json& args, ActionReply reply) {
        onPresetQueue(*presets, std::move(reply), [body, args] { return body(ActionArgs(args)); });
    });
}

// A wallpaper action's optional capture id: a text that is one path component, else "".
std::string captureIdArgument(const ActionArgs& args, size_t index) {
    // A bad id is dropped, not refused: "a/b" gives the same "" as no id, and the action still
    // runs.
    auto id = args.string(index);
    return id && isSinglePathComponent(*id) ? *id : std::string();
}

}  // namespace

void registerHistoryActions(ActionRouter& router, std::shared_ptr<HistoryService> history) {
    require(history, "the history");
    router.registerHandler("historyGetList",
                           [history](const ActionContext&, const Json&) { return history->listForFrontEnd(); });
    // The answer is empty even when some ids were refused or failed; pages learn of the change
    // from the "history_refresh" event that the deletion emits.
    router.registerHandler("historyDeleteRecords", [history](const ActionContext&, const Json& args) {
        history->deleteRecordsHandler(args);
        return std::optional<Json>();
    });
}

void registerPresetActions(ActionRouter& router, std::shared_ptr<PresetService> presets,
                           std::shared_ptr<HistoryService> history) {
    require(presets, "the presets");
    require(history, "the history");
    registerPreset(router, "presetGetNames", presets,
                   [presets](const ActionArgs&) { return std::optional<Json>(Json(presets->presetNames())); });
    registerPreset(router, "presetGetOrder", presets,
                   [presets](const ActionArgs&) { return std::optional<Json>(Json(presets->presetOrder())); });
    registerPreset(router, "presetSetOrder", presets, [presets](const ActionArgs& args) {
        // When the first argument gives no list, an empty order is set; wallpaperReorder throws in
        // the same case.
        presets->setPresetOrder(args.strings(0).value_or(std::vector<std::string>{}));
        return std::optional<Json>();
    });
    registerPreset(router, "presetGetItem", presets, [presets](const ActionArgs& args) {
        const auto name = args.requireString(0, "presetGetItem requires (name)");
        PresetService::validateName(name);
        return presets->readPresetData(name);
    });
    registerPreset(router, "presetGetInfoList", presets,
                   [presets](const ActionArgs&) { return std::optional<Json>(presets->presetInfoList()); });
    // Creates, renames or keeps a preset, then settles whether it is the default, then tells the
    // pages. For example, {"action": "new", "name": "A", "is_default": true} creates A from the
    // task and stores "A" as the default, while {"name": "B", "old_name": "A"} renames A to B.
    registerPreset(router, "presetUpdateInfo", presets, [presets](const ActionArgs& args) {
        const char* usage = "presetUpdateInfo requires (taskId, payload)";
        args.requireCount(2, usage);
        const auto taskId = args.requireString(0, usage);
        const Json& payload = args.requireObject(1, usage);
        // A value of the wrong type counts as absent, so "name": 5 ends in the same error as no
        // name at all.
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto it = payload.find(key);
            if (it == payload.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        // The task id becomes a path only when a preset is made from the task.
        const bool create = text("action") == std::optional<std::string>("new");
        // Tested before any preset is touched. An edit accepts any string here because it doesn't
        // use the task id again.
        if (create && !isSinglePathComponent(taskId)) throw ActionError::invalidArguments(usage);
        const std::string name = text("name").value_or("");
        if (name.empty()) throw ActionError::runtime("Name is empty!");
        PresetService::validateName(name);
        if (create) {
            presets->createPreset(taskId, name);
        } else {
            // Without an old name, or with one equal to the new name, nothing is renamed and only
            // the default setting below can change. The new name has already been validated, so
            // both names are checked before the rename starts.
            const std::string old = text("old_name").value_or("");
            if (!old.empty() && old != name) {
                PresetService::validateName(old);
                presets->renamePreset(old, name);
            }
        }
        // Comes after the create or rename: if that throws, the stored default is left alone by
        // this code.
        auto isDefault = payload.find("is_default");
        if (isDefault != payload.end() && isDefault->is_boolean() && isDefault->get<bool>()) {
            // Only a literal true makes this preset the default. False, a missing key or another
            // type clears the default, but only if it names this preset: with "A" stored, editing
            // "B" leaves "A" in place.
            presets->store("default", Json(name));
        } else if (auto stored = presets->defaultPresetName(); stored && *stored == name) {
            // An empty text stands for no default. The name can't be empty at this point, so a
            // cleared default never matches it in the test above.
            presets->store("default", Json(""));
        }
        // Sent last, so a page that reads the presets again on this news finds the new name and
        // the new default together.
        presets->broadcastUpdated();
        return std::optional<Json>();
    });
    registerPreset(router, "presetDelete", presets, [presets](const ActionArgs& args) {
        const auto name = args.requireString(0, "presetDelete requires (name)");
        PresetService::validateName(name);
        presets->deletePreset(name);
        return std::optional<Json>();
    });
    registerPreset(router, "presetRename", presets, [presets](const ActionArgs& args) {
        const char* usage = "presetRename requires (from, to)";
        args.requireCount(2, usage);
        const auto from = args.requireString(0, usage);
        const auto to = args.requireString(1, usage);
        PresetService::validateName(from);
        // Both names are checked before the move, so a bad target name fails with the source still
        // untouched.
        PresetService::validateName(to);
        presets->movePreset(from, to);
        return std::optional<Json>();
    });
    registerPreset(router, "presetSetDefault", presets, [presets](const ActionArgs& args) {
        const auto name = args.requireString(0, "presetSetDefault requires (name)");
        PresetService::validateName(name);
        presets->setDefaultPreset(name);
        return std::optional<Json>();
    });
    // Reads the task's document and answers with the preset applied to it. The read also happens
    // on the presets' queue, since the whole body runs there.
    registerPreset(router, "presetApply", presets, [presets, history](const ActionArgs& args) {
        const char* usage = "presetApply requires (taskId, presetName)";
        args.requireCount(2, usage);
        const auto taskId = args.requireString(0, usage);
        const auto presetName = args.requireString(1, usage);
        PresetService::validateName(presetName);
        // An id that is not one path component names no task: like a missing task, nothing to apply to.
        const auto folder = history->taskDirectory(taskId);
        // A document exists only when the folder does, so testing the document alone is enough
        // before the folder is dereferenced below. A missing, unreadable or non-object "data.json"
        // gives the same empty answer as a bad id.
        const auto document = folder ? history->readData(taskId) : std::nullopt;
        if (!document) return std::optional<Json>();
        return std::optional<Json>(presets->applyPreset(*folder, *document, presetName));
    });
}

void registerAssetActions(ActionRouter& router, std::shared_ptr<BackgroundService> backgrounds,
                          std::shared_ptr<GradientService> gradients, std::shared_ptr<SolidColorService> solidColors) {
    require(backgrounds, "the backgrounds");
    require(gradients, "the gradients");
    require(solidColors, "the solid colours");
    // Registers the read and write actions of one store: "gradient" gives "gradientGetData" and
    // "gradientSetData". The router is captured by reference because this lambda runs only within
    // the registrar; the handlers, which outlive it, copy the store and the prefix.
    auto pair = [&router](const std::string& prefix, std::shared_ptr<AssetDocumentStore> store) {
        router.registerHandler(prefix + "GetData",
                               [store](const ActionContext&, const Json&) { return store->load(); });
        router.registerHandler(prefix + "SetData", [store, prefix](const ActionContext&, const Json& args) {
            // Anything but an object throws before the save is called, so it can't replace the
            // stored document.
            store->save(ActionArgs(args).requireObject(0, prefix + "SetData requires (data)"));
            return std::optional<Json>();
        });
    };
    pair("background", backgrounds);
    pair("gradient", gradients);
    pair("solidColor", solidColors);
}

void registerWallpaperActions(ActionRouter& router, std::shared_ptr<WallpaperService> wallpapers) {
    require(wallpapers, "the wallpapers");
    router.registerHandler("wallpaperGetData",
                           [wallpapers](const ActionContext&, const Json&) { return wallpapers->lockedGetData(); });
    router.registerAsyncHandler("wallpaperImportImages",
                                [wallpapers](const ActionContext&, const Json&, ActionReply reply) {
                                    // The handler returns without an answer, and the page's call
                                    // stays pending until the import calls back. The reply is
                                    // copied into the callback for that reason.
                                    wallpapers->importImages([reply](Json data) { reply.resolve(std::move(data)); });
                                });
    router.registerHandler("wallpaperDeleteImage", [wallpapers](const ActionContext&, const Json& raw) {
        const ActionArgs args(raw);
        const auto id = args.requireString(0, "wallpaperDeleteImage requires (id)");
        return wallpapers->deleteImage(id, captureIdArgument(args, 1));
    });
    router.registerHandler("wallpaperDeleteImages", [wallpapers](const ActionContext&, const Json& raw) {
        const ActionArgs args(raw);
        const auto ids = args.strings(0);
        // The id list is required, while the capture id and the third text fall back to "" when
        // absent.
        if (!ids) throw ActionError::invalidArguments("wallpaperDeleteImages requires (ids)");
        return wallpapers->deleteImages(*ids, captureIdArgument(args, 1), args.string(2).value_or(""));
    });
    router.registerHandler("wallpaperReorder", [wallpapers](const ActionContext&, const Json& raw) {
        const auto order = ActionArgs(raw).strings(0);
        if (!order) throw ActionError::invalidArguments("wallpaperReorder requires (order)");
        return wallpapers->reorder(*order);
    });
    router.registerHandler("wallpaperSetHidden", [wallpapers](const ActionContext&, const Json& raw) {
        const auto hidden = ActionArgs(raw).strings(0);
        // This tests whether there is a list, not its length, so an empty list goes on to the
        // service as a valid value.
        if (!hidden) throw ActionError::invalidArguments("wallpaperSetHidden requires (hiddenIds)");
        return wallpapers->setHidden(*hidden);
    });
}

void registerRatioActions(ActionRouter& router, std::shared_ptr<RatioService> ratios) {
    require(ratios, "the ratios");
    router.registerHandler("ratioGetList",
                           [ratios](const ActionContext&, const Json&) { return Json(ratios->list()); });
    router.registerHandler("ratioSetList", [ratios](const ActionContext&, const Json& args) {
        // No list is treated as an empty one, so this action doesn't fail on a missing argument as
        // the wallpaper lists do.
        ratios->setList(ActionArgs(args).strings(0).value_or(std::vector<std::string>{}));
        return std::optional<Json>();
    });
}

}  // namespace qiro
