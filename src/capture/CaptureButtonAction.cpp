/*
 * Carries out what a copy or save button is configured to do: render the task to a temporary file,
 * put it on the clipboard, write it to the export folder, or both. The steps form a chain of
 * callbacks, from the render to the main loop for the clipboard and then to the work queue for the
 * disk, each passing on the temporary path, the settings and the completion. The temporary file
 * must outlive both uses and is deleted only in the last step. The completion gets nothing if any
 * requested step failed.
 */
#include "capture/CaptureButtonAction.h"

#include "core/FileIO.h"
#include "foundation/Logger.h"
#include "foundation/SettingsService.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace qiro {

namespace fs = std::filesystem;

namespace {
constexpr const char* kCategory = "ButtonAction";

// Only a real JSON true switches something on; a missing key, 1 or "true" counts as off.
bool switchOf(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The error code overload keeps a failed removal from throwing, so a leftover temporary file
// cannot change the action's result.
void deleteFileQuietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}
}  // namespace

// A null pointer or a value that is not an object gives the default configuration, so callers need
// not check what was stored.
ButtonActionConfig ButtonActionConfig::from(const Json* value) {
    ButtonActionConfig cfg;
    if (!value || !value->is_object()) return cfg;
    cfg.copyToClipboard = switchOf(*value, "copy_to_clipboard");
    cfg.saveToDisk = switchOf(*value, "save_to_disk");
    cfg.openDir = switchOf(*value, "open_dir");
    cfg.closeWindow = switchOf(*value, "close_window");
    cfg.compressOrConvert = switchOf(*value, "compress_or_convert");
    return cfg;
}

CompressOptions compressOptionsFrom(const Json* value) {
    CompressOptions options;
    if (!value || !value->is_object()) return options;
    if (auto level = value->find("level"); level != value->end() && level->is_number_integer()) {
        // Limited to the 0...10 scale (also values beyond int).
        const int64_t wide = level->is_number_unsigned()
                                 ? static_cast<int64_t>(std::min<uint64_t>(level->get<uint64_t>(), INT64_MAX))
                                 : level->get<int64_t>();
        options.level = static_cast<int>(std::clamp<int64_t>(wide, 0, 10));
    }
    if (auto format = value->find("format"); format != value->end() && format->is_string()) {
        // An unknown format name falls back to png rather than failing the render.
        options.format = encodeFormatFromString(format->get<std::string>()).value_or(EncodeFormat::png);
    }
    return options;
}

// The stored compression choices are read only when compression is asked for; otherwise the format
// and level defaults of RenderSaveOptions apply.
RenderSaveOptions renderOptionsFor(bool saveToTemp, bool compress, const SettingsService& settings) {
    RenderSaveOptions options;
    options.saveToTemp = saveToTemp;
    if (compress) {
        const auto stored = settings.get("compress_options");
        const CompressOptions chosen = compressOptionsFrom(stored ? &*stored : nullptr);
        options.format = chosen.format;
        options.level = chosen.level;
    }
    return options;
}

CaptureButtonAction::CaptureButtonAction(Collaborators c) : c_(std::move(c)) {
    // The later steps call these without checking, partly on other threads, so a missing one is
    // refused at construction.
    if (!c_.pipeline || !c_.settings || !c_.copyImageFileToClipboard || !c_.currentExportLocation ||
        !c_.startAccessing || !c_.work || !c_.loop) {
        throw std::invalid_argument("the button actions are missing a collaborator");
    }
}

// Any kind other than "copy" is treated as save, so an unknown kind does not fail.
std::string CaptureButtonAction::settingKey(const std::string& kind) {
    return kind == "copy" ? "copy_button_actions" : "save_button_actions";
}

void CaptureButtonAction::runButtonAction(const std::string& taskId, const Json& json,
                                          std::function<void(std::optional<Json>)> completion) {
    const ButtonActionConfig cfg = ButtonActionConfig::from(&json);
    // With neither target chosen nothing is rendered. The completion runs before this call
    // returns, and the page still learns its open_dir and close_window choices.
    if (!cfg.copyToClipboard && !cfg.saveToDisk) {
        completion(Json{{"saved_path", nullptr}, {"open_dir", cfg.openDir}, {"close_window", cfg.closeWindow}});
        return;
    }
    // The render goes to a temporary file even when saving, because the same file may feed both
    // the clipboard and the export.
    const RenderSaveOptions options = renderOptionsFor(true, cfg.compressOrConvert, *c_.settings);
    c_.pipeline->renderAndSaveTask(taskId, options,
                                   [self = shared_from_this(), cfg, format = options.format,
                                    completion = std::move(completion)](RenderResult result) mutable {
                                       if (auto* error = std::get_if<Error>(&result)) {
                                           logWarn(kCategory, "save failed: " + error->description);
                                           completion(std::nullopt);
                                           return;
                                       }
                                       const fs::path temporary = std::get<fs::path>(result);
                                       std::optional<std::string> folder;
                                       if (cfg.saveToDisk) {
                                           // The folder is looked up once the render is done, so a
                                           // change of the export location during rendering takes
                                           // effect.
                                           folder = self->c_.currentExportLocation();
                                           if (folder && !folder->empty()) self->c_.startAccessing(*folder);
                                       }
                                       self->finishButtonAction(temporary, format, cfg, std::move(folder),
                                                                std::move(completion));
                                   });
}

void CaptureButtonAction::finishButtonAction(fs::path temporary, EncodeFormat format, ButtonActionConfig cfg,
                                             std::optional<std::string> exportFolder,
                                             std::function<void(std::optional<Json>)> completion) {
    // With no clipboard step there is nothing to do on the main loop, and true is passed on so
    // that the skipped step does not count as a failure.
    if (!cfg.copyToClipboard) {
        c_.work->async([self = shared_from_this(), temporary, format, cfg, exportFolder,
                        completion = std::move(completion)]() mutable {
            self->finishButtonActionAfterClipboard(temporary, format, cfg, exportFolder, true, std::move(completion));
        });
        return;
    }
    c_.loop->async([self = shared_from_this(), temporary, format, cfg, exportFolder,
                    completion = std::move(completion)]() mutable {
        const bool ok = self->c_.copyImageFileToClipboard(temporary.string());
        if (!ok) logWarn(kCategory, "copy to clipboard failed");
        // File work goes back to the work queue so that reading and writing the image does not
        // hold up the main loop. A failed copy is carried along in ok rather than ending the
        // chain, as the export and the cleanup still have to happen.
        self->c_.work->async(
            [self, temporary, format, cfg, exportFolder, ok, completion = std::move(completion)]() mutable {
                self->finishButtonActionAfterClipboard(temporary, format, cfg, exportFolder, ok, std::move(completion));
            });
    });
}

void CaptureButtonAction::finishButtonActionAfterClipboard(fs::path temporary, EncodeFormat format,
                                                           ButtonActionConfig cfg,
                                                           std::optional<std::string> exportFolder, bool clipboardOk,
                                                           std::function<void(std::optional<Json>)> completion) {
    // A clipboard failure does not prevent the export below, so a file may have been saved even
    // though the completion gets nothing.
    bool failed = !clipboardOk;
    Json savedPath = nullptr;
    if (cfg.saveToDisk) {
        if (!exportFolder || exportFolder->empty()) {
            logWarn(kCategory, "no export_location configured");
            failed = true;
        } else {
            try {
                std::error_code ec;
                // A folder that already exists is no error here.
                fs::create_directories(*exportFolder, ec);
                if (ec) throw ErrorException(Error::fromErrno(ec.value(), "create " + *exportFolder));
                int readError = 0;
                auto bytes = readWholeFile(temporary, &readError);
                if (!bytes) throw ErrorException(Error::fromErrno(readError, "read " + temporary.string()));
                const fs::path saved = c_.pipeline->writeExportFile(*exportFolder, format, *bytes);
                logDebug(kCategory, "saved -> " + saved.string());
                savedPath = saved.string();
            } catch (const ErrorException& e) {
                logWarn(kCategory, "copy to export dir failed: " + e.error().description);
                failed = true;
            }
        }
    }
    // Both uses of the file are over by now, and this runs after failures too.
    deleteFileQuietly(temporary);
    if (failed) {
        completion(std::nullopt);
        return;
    }
    // saved_path stays null when only the clipboard was asked for.
    completion(Json{{"saved_path", savedPath}, {"open_dir", cfg.openDir}, {"close_window", cfg.closeWindow}});
}

}  // namespace qiro
