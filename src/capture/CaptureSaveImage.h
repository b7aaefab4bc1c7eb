#pragma once
// The render-and-export pipeline: a task id becomes an image file. The hidden preview draws the task and is
// snapshotted on the main thread; one serial export queue writes preview.png, updates meta.json and encodes the
// output, each job counted in the export group so that quitting can wait for it.
#include "capture/CaptureLibrary.h"
#include "core/Dispatch.h"
#include "core/Error.h"
#include "core/Json.h"
#include "core/SharedInstance.h"
#include "core/Time.h"
#include "imaging/EncodeOptions.h"
#include "platform/Geometry.h"
#include "platform/Image.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qiro {

class DataDirAccessReporter;
class ImageEncoder;
class PathService;
class PreviewWebViewController;

// What one render asks for.
struct RenderSaveOptions {
    // Into "_qo_tmp" of the user data folder instead of the export folder.
    bool saveToTemp = false;
    EncodeFormat format = EncodeFormat::png;
    // 0...10; clamped.
    int level = 5;
};

// The written output file, or the error.
using RenderResult = std::variant<std::filesystem::path, Error>;

// The preview canvas of a task, in points: data.json's "width" and "height" when both are finite numbers above 0
// (fractions kept); else the task's output size; else (also without data.json) 1600 x 1200.
Size previewCanvasSize(const std::optional<Json>& data);

class CaptureSaveImage : public SharedInstance<CaptureSaveImage>,
                         public std::enable_shared_from_this<CaptureSaveImage> {
public:
    static constexpr const char* kErrorDomain = "Save";
    // How often a taken output name is drawn again before giving up.
    static constexpr int kNameAttempts = 5;

    struct Collaborators {
        std::shared_ptr<const PathService> paths;
        std::shared_ptr<CaptureLibrary> library;
        std::shared_ptr<const ImageEncoder> encoder;
        std::shared_ptr<DataDirAccessReporter> reporter;
        std::shared_ptr<const WallClock> clock;
        // Makes the hidden preview of a task on a canvas (main thread; throws when the pages' platform is missing).
        std::function<std::shared_ptr<PreviewWebViewController>(const std::string& taskId, Size canvas)> makePreview;
        // The export location: the current folder (any thread), the folder chooser (main thread; answers nothing
        // when cancelled), and the start of access to a folder (its answer is not consulted).
        std::function<std::optional<std::string>()> currentExportLocation;
        std::function<void(std::function<void(std::optional<std::string>)>)> chooseExportLocation;
        std::function<void(const std::string&)> startAccessing;
        // A uniformly random number below the bound (names of outputs).
        std::function<uint64_t(uint64_t bound)> random;
        // The serial export queue ("qiro.export") and the main loop.
        std::shared_ptr<Executor> exportQueue;
        MainLoop* loop = nullptr;
    };

    // Throws std::invalid_argument when a collaborator is missing.
    explicit CaptureSaveImage(Collaborators c);

    // Returns at once; the completion later receives the output path or the error exactly once, on the main
    // thread (render failures) or on the export queue (save outcomes). Any thread.
    void renderAndSaveTask(const std::string& taskId, RenderSaveOptions options,
                           std::function<void(RenderResult)> completion);

    // Export queue only: preview.png (level 0), meta.json, then the output. Throws ErrorException.
    std::filesystem::path saveImage(const Image& image, const std::string& taskId, const RenderSaveOptions& options,
                                    const std::optional<std::string>& exportFolder);

    // "Qiro_" + local "yyyyMMdd_HHmmss" + "." + five random digits + "." + "png", "jpg" or "webp".
    std::string makeExportFileName(EncodeFormat format) const;
    // Writes the data as a new file named by makeExportFileName inside the folder, drawing a new number when the
    // name is taken (kNameAttempts draws), through core's writeFileUnderFreeName: an export never replaces a file,
    // never shows empty or half-written under its name, and leaves nothing when killed on its way. Removes stale
    // hidden temporaries of earlier exports from the folder first. Returns the file's path; throws ErrorException.
    std::filesystem::path writeExportFile(const std::filesystem::path& folder, EncodeFormat format,
                                          std::string_view data) const;

    // True: exports are pending, and the completion runs once on the main loop when the last one ends or after
    // `limit`, whichever comes first. False: nothing is pending and the completion is never called.
    bool waitForPendingExports(Duration limit, std::function<void()> completion);
    int pendingExports() const { return exportGroup_.count(); }

    // "png", "jpeg", "webp" for temporary outputs; "jpg" for exported ones.
    static std::string temporaryExtension(EncodeFormat format);
    static std::string exportExtension(EncodeFormat format);

private:
    void startPreviewRender(const std::string& taskId, RenderSaveOptions options,
                            std::function<void(RenderResult)> completion);
    void handleSnapshotResult(const std::shared_ptr<PreviewWebViewController>& preview, const std::string& taskId,
                              RenderSaveOptions options, std::optional<Image> image, std::optional<Error> error,
                              std::function<void(RenderResult)> completion);
    void queueExportJob(Image image, const std::string& taskId, RenderSaveOptions options,
                        std::optional<std::string> folder, std::function<void(RenderResult)> completion);
    void updateMeta(const std::string& taskId, const std::filesystem::path& folder);
    void reportWrite(const std::filesystem::path& file, const Error& error) const;

    Collaborators c_;
    DispatchGroup exportGroup_;
};

}  // namespace qiro
