/*
 * Builds the export pipeline first, then the button actions and the capture actions' services,
 * which both keep a pointer to it. Little work happens during the call itself: most of what is set
 * here are callbacks that run later and hold their services by shared pointer. The pipeline and
 * the capture actions also share one encoder, and take the library and reporter from the capture
 * service.
 */
#include "app/ExportComposition.h"

#include "capture/CaptureCoordinator.h"

#include "capture/CaptureActions.h"
#include "capture/CaptureButtonAction.h"
#include "capture/CaptureClipboard.h"
#include "capture/CaptureSaveImage.h"
#include "capture/CaptureService.h"
#include "core/Uuid.h"
#include "foundation/BookmarkService.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/ExportLocationService.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "imaging/ImageEncoder.h"
#include "imaging/ImageInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/linux/LinuxImageCodec.h"
#include "web/PreviewWebViewController.h"
#include "web/WebPlatform.h"

namespace qiro {

// The loop is kept here by plain pointer and by reference, so it must outlive the returned
// services and every callback set below. capture.service must not be null, as it is dereferenced
// at once.
ExportServices installExport(const HostServices& services, const FolderAccessServices& folderAccess,
                             const CaptureServices& capture, std::shared_ptr<NotificationCenter> notifications,
                             std::shared_ptr<const ScreenList> screens, MainLoop& loop) {
    const auto& cc = capture.service->collaborators();
    // The clock is a process-wide instance that no shared pointer may delete, hence the deleter
    // that does nothing.
    auto clock = std::shared_ptr<const WallClock>(&SystemWallClock::instance(), [](const WallClock*) {});
    auto encoder = std::make_shared<ImageEncoder>(std::make_shared<LinuxImageCodec>(), dataDirReadFailureHook());
    auto exportLocation = folderAccess.exportLocation;
    auto bookmarks = folderAccess.bookmarks;
    // One serial queue for every export job, for the life of the process.
    auto exportQueue = std::make_shared<SerialQueue>("qiro.export");

    CaptureSaveImage::Collaborators p;
    p.paths = services.paths;
    p.library = cc.library;
    p.encoder = encoder;
    p.reporter = cc.reporter;
    p.clock = clock;
    // Captures the notification center by value and the loop by reference; the task id and canvas
    // size arrive with each call.
    p.makePreview = [notifications, &loop](const std::string& taskId, Size canvas) {
        return PreviewWebViewController::make(taskId, canvas, WebPlatform::sharedIfInstalled(), notifications, loop);
    };
    // The service is asked on each call, so a location chosen after this wiring is the one the
    // next export sees.
    p.currentExportLocation = [exportLocation] { return exportLocation->currentExportLocation(); };
    p.chooseExportLocation = [exportLocation](std::function<void(std::optional<std::string>)> done) {
        exportLocation->chooseExportLocation(std::move(done));
    };
    p.startAccessing = [bookmarks](const std::string& path) { bookmarks->startAccessing(path); };
    p.random = [](uint64_t bound) { return randomBelow(bound); };
    p.exportQueue = exportQueue;
    p.loop = &loop;

    ExportServices out;
    // The collaborators are moved away here and p is not used again, which is why the button
    // actions below get their own location and access callbacks.
    out.pipeline = std::make_shared<CaptureSaveImage>(std::move(p));
    CaptureSaveImage::setShared(out.pipeline);

    CaptureButtonAction::Collaborators b;
    b.pipeline = out.pipeline;
    b.settings = services.settings;
    // A local copy lets the callback hold the clipboard alone; capture is a reference to the
    // caller's struct, which may be gone when the callback runs.
    auto clipboard = capture.clipboard;
    b.copyImageFileToClipboard = [clipboard](const std::string& path) {
        return clipboard->copyImageFileToClipboard(path);
    };
    b.currentExportLocation = [exportLocation] { return exportLocation->currentExportLocation(); };
    b.startAccessing = [bookmarks](const std::string& path) { bookmarks->startAccessing(path); };
    // The task pool is also a process-wide instance, so this pointer must not delete it either.
    // Button work goes to this pool, not to the serial export queue.
    b.work = std::shared_ptr<Executor>(&TaskPool::shared(), [](Executor*) {});
    b.loop = &loop;
    out.buttons = std::make_shared<CaptureButtonAction>(std::move(b));

    // Filled while still mutable; the registrar at the end receives it as a pointer to const, so
    // all the fields must be set before that.
    auto actions = std::make_shared<CaptureActionServices>();
    actions->settings = services.settings;
    actions->paths = services.paths;
    actions->library = cc.library;
    actions->service = capture.service;
    actions->permission = capture.permission;
    actions->clipboard = capture.clipboard;
    actions->encoder = encoder;
    actions->pipeline = out.pipeline;
    actions->buttons = out.buttons;
    actions->screens = std::move(screens);
    actions->events = services.events;
    actions->reporter = cc.reporter;
    // Selection sessions run on the session coordinator installed later by the composition root; until it exists an
    // area capture fails and a display image is null.
    actions->sessions.start = [](CaptureType type, bool mute, bool hidden, std::function<void(Json)> completion) {
        // Looked up on each call, so a coordinator installed later is found. Without one, the
        // completion runs before start returns, with success false and code capture_failed; with
        // one, it receives the result as a dictionary.
        auto coordinator = CaptureCoordinator::sharedIfInstalled();
        if (!coordinator) return completion(Json::object({{"success", false}, {"code", "capture_failed"},
                                                           {"message", "capture sessions unavailable"}}));
        coordinator->start(type, mute, hidden, std::nullopt, false,
                           [completion = std::move(completion)](CaptureActionResult result) {
                               completion(result.dictionary());
                           });
    };
    actions->sessions.getDisplayImage = [](uint32_t displayId, std::function<void(std::optional<Json>)> completion) {
        auto coordinator = CaptureCoordinator::sharedIfInstalled();
        // Here too the completion runs before the call returns, so a caller must be ready for an
        // answer at once.
        if (!coordinator) return completion(std::nullopt);
        coordinator->getDisplayImage(displayId, std::move(completion));
    };
    actions->loop = &loop;
    // The registrar owns a share of the services and hands the same set to each router it is
    // called with.
    out.captureActions = [actions = std::shared_ptr<const CaptureActionServices>(actions)](ActionRouter& router) {
        registerCaptureActions(router, actions);
    };
    // Captures the pipeline and not out, which is a local that is returned by value.
    out.waitForPendingExports = [pipeline = out.pipeline](Duration limit, std::function<void()> completion) {
        return pipeline->waitForPendingExports(limit, std::move(completion));
    };
    return out;
}

}  // namespace qiro
