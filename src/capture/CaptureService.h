#pragma once
// Capture tasks: the task id, the task folder with its image and two JSON files, opening an image file as a task,
// and the screenshot-tool runs for window, screen, immediate and pre-freeze captures.
#include "capture/CaptureLibrary.h"
#include "capture/CaptureType.h"
#include "capture/ScreenshotTool.h"
#include "core/Error.h"
#include "core/EventSink.h"
#include "core/Json.h"
#include "core/SharedInstance.h"
#include "core/Time.h"
#include "platform/Image.h"
#include "platform/Screen.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qiro {

class CaptureClipboard;
class CaptureTempFolder;
class DataDirAccessReporter;
class InputState;
class PathService;
class ScreenList;
class SettingsService;

// The options of a screen run; the type travels along but a screen run always takes the screen under the mouse.
struct CaptureRequest {
    CaptureType type = CaptureType::screen;
    bool mute = false;
    bool keepCursor = false;
};

struct ScreenCaptureTarget {
    ScreenInfo screen;
    size_t displayIndex = 0;  // position in the screen list
    uint32_t displayId = 0;
};

struct PreFreezeSnapshot {
    uint32_t displayId = 0;
    std::filesystem::path url;
};

// A run's outcome: the written task (or snapshot), or the error.
template <class T>
using CaptureOutcome = std::variant<T, Error>;

class CaptureService : public SharedInstance<CaptureService> {
public:
    struct Collaborators {
        std::shared_ptr<const PathService> paths;
        std::shared_ptr<const SettingsService> settings;
        std::shared_ptr<ImageCodec> codec;
        std::shared_ptr<CaptureLibrary> library;
        std::shared_ptr<EventSink> events;
        std::shared_ptr<DataDirAccessReporter> reporter;
        std::shared_ptr<const ScreenList> screens;
        std::shared_ptr<const InputState> input;
        std::shared_ptr<CaptureClipboard> clipboard;
        std::shared_ptr<ScreenshotTool> tool;
        std::shared_ptr<CaptureTempFolder> temp;
        std::shared_ptr<const WallClock> clock;
        // Writes one file of a task; the host's atomic write (tests put faults here).
        std::function<void(const std::filesystem::path&, std::string_view)> writeFile;
    };

    // The service must outlive the runs it starts (the process-wide instance does).
    explicit CaptureService(Collaborators c);


    // --- tasks ---
    // "yyyyMMdd_HHmmss" local time, "_", 16 characters of "0123456789abcdefghjkmnpqrstvwxyz" (secure random).
    std::string makeTaskId() const;
    // PNG of the image; throws "Capture" -3 when it cannot be encoded, or the write's error.
    void writePNG(const Image& image, const std::filesystem::path& file) const;
    // Writes <dataDir>/captures/<id>/ with capture.png, data.json and, last, meta.json. On any failure the task
    // folder is removed, the failure reported once to the access alert (inside the data folder) and thrown.
    CaptureResult writeTask(const Image& image, const std::filesystem::path& dataDir, double scale) const;
    CaptureResult writeTaskToDataDirectory(const Image& image, double scale) const;
    // The file's image as a new task: completion with the id (after "new_task_added"), or nothing. A missing file
    // or one that does not decode is logged as a warning and, before the completion, runs `unreadable` (the
    // caller's word to the person). The completion runs on the calling thread.
    void openFromFile(const std::string& path, const std::function<void(std::optional<std::string>)>& completion,
                      const std::function<void()>& unreadable = {}) const;
    // Image 0 of the file, EXIF orientation applied; nothing when it is not an image.
    std::optional<Image> loadImageApplyingOrientation(const std::string& path) const;
    // The scale of the screen under the mouse (else main, else first), 2 without screens.
    double backingScaleForMouseScreen() const;

    // --- screenshot-tool runs ---
    void captureWindow(bool mute, std::function<void(CaptureOutcome<CaptureResult>)> completion);
    void captureScreen(CaptureRequest request, std::function<void(CaptureOutcome<CaptureResult>)> completion);
    CaptureOutcome<CaptureResult> captureScreenImmediately(CaptureRequest request);
    CaptureOutcome<PreFreezeSnapshot> capturePreFreezeSnapshot();
    std::optional<ScreenCaptureTarget> screenCaptureTargetUnderMouse() const;
    // The screen run's arguments: "-D", index + 1, "-x" when mute, "-C" when keepCursor, the file.
    static std::vector<std::string> screenRunArguments(size_t displayIndex, bool mute, bool keepCursor,
                                                       const std::filesystem::path& output);
    // Turns the tool's exit into a task (or -41), deleting the output either way, on the calling thread.
    CaptureOutcome<CaptureResult> handleScreencaptureExit(const std::filesystem::path& output, ProcessExit exit,
                                                          double fallbackScale) const;
    // 72 dpi is scale 1; the file's horizontal resolution / 72 within 1...4, or nothing.
    std::optional<double> scaleFromImageDPI(const std::filesystem::path& file) const;

    const Collaborators& collaborators() const { return c_; }

private:
    // A tool's output written as a task, with its image for the clipboard copy.
    struct WrittenCapture {
        CaptureOutcome<CaptureResult> outcome;
        std::optional<Image> image;
    };
    // Reads the output and writes the task, deleting the output either way; any thread.
    WrittenCapture writeScreencaptureOutput(const std::filesystem::path& output, ProcessExit exit,
                                            double fallbackScale) const;
    // The clipboard copy (when set) and "new_task_added" of a written task; main thread.
    CaptureOutcome<CaptureResult> announceScreencapture(WrittenCapture written) const;
    // The asynchronous runs' ending: the output is read off the main thread, the completion runs on it.
    void completeScreencapture(MainLoop& loop, const std::filesystem::path& output, ProcessExit exit,
                               double fallbackScale,
                               std::function<void(CaptureOutcome<CaptureResult>)> completion) const;
    void reportWriteFailure(const std::filesystem::path& folder, const Error& error) const;
    std::optional<bool> boolSetting(const char* key) const;

    Collaborators c_;
};

}  // namespace qiro
