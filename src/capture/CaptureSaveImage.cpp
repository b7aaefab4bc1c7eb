/*
 * Renders a task in a preview web view, stores the picture as the task's preview.png and writes a
 * second copy in the requested format to the temporary or an export folder. Rendering starts on
 * c_.loop, handleSnapshotResult settles the destination, and queueExportJob moves encoding and
 * file work to c_.exportQueue. The caller's completion runs on that queue once a job exists;
 * failures found earlier call it directly. exportGroup_ counts the jobs, which lets
 * waitForPendingExports delay a quit until they finish.
 */
#include "capture/CaptureSaveImage.h"

#include "capture/TaskOutputSize.h"
#include "core/FileIO.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "imaging/ImageEncoder.h"
#include "web/PreviewWebViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace qiro {

namespace fs = std::filesystem;

namespace {
constexpr const char* kCategory = "Save";
constexpr double kMaxWhole = 2147483647.0;

// A whole number within 1...2^31-1 (fraction dropped), from a finite JSON number.
std::optional<int64_t> exportSide(const Json* value) {
    auto v = numberValue(value);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    // 1919.7 gives 1919, while 0.9 becomes 0 and is refused. The range check must precede the
    // cast, because converting a double that does not fit the integer type is undefined.
    const double whole = std::trunc(*v);
    if (whole < 1 || whole > kMaxWhole) return std::nullopt;
    return static_cast<int64_t>(whole);
}

// The returned pointer points into the given object, so it is valid only while that object lives
// unchanged.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
}  // namespace

// The document's own width and height count only as a pair: a width of 800 without a usable height
// is dropped, not mixed with another source. Next comes taskOutputSize, then 1600 by 1200.
// Fractions are kept here, unlike in exportSide.
Size previewCanvasSize(const std::optional<Json>& data) {
    const Size fallback{1600, 1200};
    if (!data) return fallback;
    const auto w = numberValue(member(*data, "width"));
    const auto h = numberValue(member(*data, "height"));
    if (w && h && std::isfinite(*w) && std::isfinite(*h) && *w > 0 && *h > 0) return {*w, *h};
    if (auto size = taskOutputSize(*data)) return {size->first, size->second};
    return fallback;
}

CaptureSaveImage::CaptureSaveImage(Collaborators c) : c_(std::move(c)) {
    // Later code calls these collaborators without null checks, so a missing one has to stop
    // construction.
    if (!c_.paths || !c_.library || !c_.encoder || !c_.reporter || !c_.clock || !c_.makePreview ||
        !c_.currentExportLocation || !c_.chooseExportLocation || !c_.startAccessing || !c_.random || !c_.exportQueue ||
        !c_.loop) {
        throw std::invalid_argument("the export pipeline is missing a collaborator");
    }
}

std::string CaptureSaveImage::temporaryExtension(EncodeFormat format) { return std::string(toString(format)); }

// Exported JPEG files always end in "jpg"; the other formats share their ending with
// temporaryExtension.
std::string CaptureSaveImage::exportExtension(EncodeFormat format) {
    return format == EncodeFormat::jpeg ? "jpg" : std::string(toString(format));
}

std::string CaptureSaveImage::makeExportFileName(EncodeFormat format) const {
    char number[8];
    // Zero padding keeps the names equally long: 42 becomes 00042. Five digits and the terminator
    // take six bytes, which fit in the buffer.
    std::snprintf(number, sizeof number, "%05u", static_cast<unsigned>(c_.random(100000) % 100000));
    return "Qiro_" + formatLocalTime(c_.clock->epochMillis(), "yyyyMMdd_HHmmss") + "." + number + "." +
           exportExtension(format);
}

fs::path CaptureSaveImage::writeExportFile(const fs::path& folder, EncodeFormat format,
                                           const std::function<void(const fs::path& temporary)>& write) const {
    // The name is passed as a function, so each call draws a new random number instead of offering
    // a taken name again.
    return writeFileUnderFreeName(
        folder, [&] { return makeExportFileName(format); }, kNameAttempts, write);
}

void CaptureSaveImage::renderAndSaveTask(const std::string& taskId, RenderSaveOptions options,
                                         std::function<void(RenderResult)> completion) {
    // The captured self keeps the object alive until the turn runs, which requires that a
    // shared_ptr owns it.
    c_.loop->async([self = shared_from_this(), taskId, options, completion = std::move(completion)]() mutable {
        self->startPreviewRender(taskId, options, std::move(completion));
    });
}

void CaptureSaveImage::startPreviewRender(const std::string& taskId, RenderSaveOptions options,
                                          std::function<void(RenderResult)> completion) {
    // An id that names no task folder has nothing to render.
    if (!c_.library->taskDirectory(taskId)) {
        completion(Error("Capture", -2, "invalid task id"));
        return;
    }
    std::shared_ptr<PreviewWebViewController> preview;
    try {
        // A task without readable data is still rendered, on the fallback canvas.
        preview = c_.makePreview(taskId, previewCanvasSize(c_.library->readData(taskId)));
    } catch (const std::exception& e) {
        // The caller gets the same error as for an empty picture; the exception's own text goes
        // only to the log.
        logWarn(kCategory, std::string("takeSnapshot error: ") + e.what());
        completion(Error(kErrorDomain, -1, "snapshot empty"));
        return;
    }
    // A strong pointer inside a callback that the renderer itself stores would be a cycle and keep
    // the renderer alive for good.
    std::weak_ptr<PreviewWebViewController> weak = preview;
    // The completion holds the renderer (through its own snapshot callback) until the result is handled.
    preview->render([self = shared_from_this(), weak, taskId, options, completion = std::move(completion)](
                        std::optional<Image> image, std::optional<Error> error) mutable {
        auto renderer = weak.lock();
        self->handleSnapshotResult(renderer, taskId, options, std::move(image), std::move(error),
                                   std::move(completion));
    });
}

void CaptureSaveImage::handleSnapshotResult(const std::shared_ptr<PreviewWebViewController>& preview,
                                            const std::string& taskId, RenderSaveOptions options,
                                            std::optional<Image> image, std::optional<Error> error,
                                            std::function<void(RenderResult)> completion) {
    // This lambda holds a strong reference, so the renderer also survives the wait for a folder
    // choice below. The pointer may be null when the renderer went before its callback ran.
    auto tearDown = [preview] {
        if (preview) preview->tearDown();
    };
    if (error) {
        logWarn(kCategory, "takeSnapshot error: " + error->description);
        completion(*error);
        tearDown();
        return;
    }
    // A pixel buffer shorter than byteCount is refused as well, so the encoder never gets a
    // picture that claims more bytes than it holds.
    if (!image || image->empty() || image->rgba.size() < image->byteCount()) {
        completion(Error(kErrorDomain, -1, "snapshot empty"));
        tearDown();
        return;
    }
    // Tested before the export folder, so a temporary save never asks the user to choose one.
    if (options.saveToTemp) {
        queueExportJob(std::move(*image), taskId, options, std::nullopt, std::move(completion));
        tearDown();
        return;
    }
    if (auto folder = c_.currentExportLocation()) {
        queueExportJob(std::move(*image), taskId, options, folder, std::move(completion));
        tearDown();
        return;
    }
    // A job is queued even when no folder was chosen: the preview and metadata are still saved,
    // and saveImage then ends with "no export directory".
    c_.chooseExportLocation([self = shared_from_this(), image = std::move(*image), taskId, options, tearDown,
                             completion = std::move(completion)](std::optional<std::string> chosen) mutable {
        self->queueExportJob(std::move(image), taskId, options, std::move(chosen), std::move(completion));
        tearDown();
    });
}

void CaptureSaveImage::queueExportJob(Image image, const std::string& taskId, RenderSaveOptions options,
                                      std::optional<std::string> folder, std::function<void(RenderResult)> completion) {
    // Entered on the main thread before the job is queued, so a quit request after this point sees the job.
    exportGroup_.enter();
    c_.exportQueue->async([self = shared_from_this(), image = std::move(image), taskId, options,
                           folder = std::move(folder), completion = std::move(completion)] {
        // The destructor leaves the group after completion has returned, and also if it throws. A
        // waiter is therefore not released before the caller has its result.
        struct Leave {
            DispatchGroup& group;
            ~Leave() { group.leave(); }
        } leave{self->exportGroup_};
        RenderResult result;
        try {
            // An ErrorException keeps its own domain and code; other standard exceptions are
            // wrapped with code -1. Either way the completion gets a result.
            result = self->saveImage(image, taskId, options, folder);
        } catch (const ErrorException& e) {
            result = e.error();
        } catch (const std::exception& e) {
            result = Error(kErrorDomain, -1, e.what());
        }
        completion(std::move(result));
    });
}

// Only reports; the caller decides what follows. updateMeta carries on after a failure, while
// saveImage rethrows it.
void CaptureSaveImage::reportWrite(const fs::path& file, const Error& error) const {
    if (c_.paths->isInsideDataDir(file)) c_.reporter->reportAccessFailure(DataDirAccessOperation::write, file, error);
}

void CaptureSaveImage::updateMeta(const std::string& taskId, const fs::path& folder) {
    // Starting from the stored object keeps the keys that are not touched here; with none
    // readable, a new one is begun.
    Json meta = c_.library->readMeta(taskId).value_or(Json::object());
    if (!meta.is_object()) meta = Json::object();
    meta["preview_image_filename"] = "preview.png";
    meta.erase("preview_image");
    if (auto data = c_.library->readData(taskId)) {
        const auto w = exportSide(member(*data, "width"));
        const auto h = exportSide(member(*data, "height"));
        // Both sides are written or neither. 1920.5 by 1080 is stored as 1920 and 1080, while a
        // height of 0 leaves earlier export values in place.
        if (w && h) {
            meta["export_width"] = *w;
            meta["export_height"] = *h;
        }
    }
    const fs::path file = folder / "meta.json";
    // A failed metadata write is reported but does not stop the export, as preview.png is already
    // in place.
    try {
        writeFileAtomically(file, toFileText(meta));
    } catch (const ErrorException& e) {
        reportWrite(file, e.error());
    }
}

fs::path CaptureSaveImage::saveImage(const Image& image, const std::string& taskId, const RenderSaveOptions& options,
                                     const std::optional<std::string>& exportFolder) {
    const fs::path folder = requireTaskDirectory(*c_.library, taskId);
    const fs::path preview = folder / "preview.png";
    EncodeOptions previewOptions;
    previewOptions.level = 0;
    // The preview has a fixed name and may replace an older one, so it is written atomically and a
    // reader does not meet half a picture.
    previewOptions.atomic = true;
    try {
        c_.encoder->encode(image, EncodeFormat::png, previewOptions, preview);
    } catch (const ErrorException& e) {
        reportWrite(preview, e.error());
        throw;
    }
    // Runs after the preview is written, because the metadata names that file.
    updateMeta(taskId, folder);

    EncodeOptions outputOptions;
    // Levels outside the range are pulled in, not refused: 15 becomes 10 and -3 becomes 0.
    outputOptions.level = std::clamp(options.level, 0, 10);
    // The encoder fills the temporary itself; it takes its name only once whole.
    outputOptions.atomic = false;
    const auto encode = [&](const fs::path& temporary) {
        c_.encoder->encode(image, options.format, outputOptions, temporary);
    };
    if (options.saveToTemp) {
        const fs::path tmp = c_.paths->tmpDir();
        // A folder that already exists is no error for create_directories, so ec is set only on a
        // real failure.
        std::error_code ec;
        fs::create_directories(tmp, ec);
        if (ec) throw ErrorException(Error::fromErrno(ec.value(), "create " + tmp.string()));
        return writeFileUnderFreeName(
            tmp,
            [&] {
                return "save_" + std::to_string(c_.clock->epochMillis()) + "_" + std::to_string(c_.random(100000000)) +
                       "." + temporaryExtension(options.format);
            },
            kNameAttempts, encode);
    }
    if (exportFolder && !exportFolder->empty()) {
        // Access has to start before the first file is created in the folder.
        c_.startAccessing(*exportFolder);
        return writeExportFile(*exportFolder, options.format, encode);
    }
    // Reached with no folder or an empty one; preview.png has been replaced by then, so the task
    // keeps its new preview although the export fails.
    throw ErrorException(Error(kErrorDomain, -2, "no export directory"));
}

// False means nothing is pending and completion will not be called, so the caller must go on by
// itself. After true, completion runs once, at the end of the jobs or at the limit, whichever
// comes first.
bool CaptureSaveImage::waitForPendingExports(Duration limit, std::function<void()> completion) {
    if (exportGroup_.count() == 0) return false;
    auto done = std::make_shared<bool>(false);
    auto shared = std::make_shared<std::function<void()>>(std::move(completion));
    // Both triggers run on the main loop, where the flag lives.
    auto runOnce = [done, shared] {
        if (*done) return;
        *done = true;
        (*shared)();
    };
    exportGroup_.notify(*c_.loop, runOnce);
    // The timer is not cancelled. If the jobs end after 2 seconds of a 5 second limit, completion
    // runs at 2 and the timer finds the flag set. Reaching the limit does not stop a running job.
    c_.loop->after(limit, runOnce);
    return true;
}

}  // namespace qiro
