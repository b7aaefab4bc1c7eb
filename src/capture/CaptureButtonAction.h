#pragma once
// The editor's Copy and Save buttons: each is configured by a setting of five switches. A press renders the task
// once into a temporary file, copies it to the clipboard and/or into the export folder as configured, deletes the
// temporary file, and answers the page with the exported path and the two page-side flags.
#include "capture/CaptureSaveImage.h"
#include "core/Dispatch.h"
#include "core/Json.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class SettingsService;

// The value of "copy_button_actions" / "save_button_actions": a missing or non-boolean switch is false; a value
// that is not an object is an empty one.
struct ButtonActionConfig {
    bool copyToClipboard = false;
    bool saveToDisk = false;
    bool openDir = false;
    bool closeWindow = false;
    bool compressOrConvert = false;
    static ButtonActionConfig from(const Json* value);
};

// The setting "compress_options": "level" an integer (else 5), "format" "png", "jpeg" or "webp" (anything else
// png); a value that is not an object gives png at 5.
CompressOptions compressOptionsFrom(const Json* value);

// What a render for the buttons or for captureSaveImage asks for: png at level 5 unless `compress`, then the
// setting "compress_options".
RenderSaveOptions renderOptionsFor(bool saveToTemp, bool compress, const SettingsService& settings);

class CaptureButtonAction : public std::enable_shared_from_this<CaptureButtonAction> {
public:
    struct Collaborators {
        std::shared_ptr<CaptureSaveImage> pipeline;
        std::shared_ptr<const SettingsService> settings;
        // Main thread; whether the clipboard now holds the image of the file.
        std::function<bool(const std::string& path)> copyImageFileToClipboard;
        std::function<std::optional<std::string>()> currentExportLocation;
        std::function<void(const std::string&)> startAccessing;
        // Where the export copy and the deletion run (off the main thread), and the main loop.
        std::shared_ptr<Executor> work;
        MainLoop* loop = nullptr;
    };
    // Throws std::invalid_argument when a collaborator is missing.
    explicit CaptureButtonAction(Collaborators c);

    // "copy" (exact) selects "copy_button_actions"; anything else "save_button_actions".
    static std::string settingKey(const std::string& kind);

    // One press: {"saved_path", "open_dir", "close_window"}, or nothing when a requested step failed. The
    // completion runs once, on any thread.
    void runButtonAction(const std::string& taskId, const Json& cfg,
                         std::function<void(std::optional<Json>)> completion);

private:
    void finishButtonAction(std::filesystem::path temporary, EncodeFormat format, ButtonActionConfig cfg,
                            std::optional<std::string> exportFolder,
                            std::function<void(std::optional<Json>)> completion);
    void finishButtonActionAfterClipboard(std::filesystem::path temporary, EncodeFormat format, ButtonActionConfig cfg,
                                          std::optional<std::string> exportFolder, bool clipboardOk,
                                          std::function<void(std::optional<Json>)> completion);

    Collaborators c_;
};

}  // namespace qiro
