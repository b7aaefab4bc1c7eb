#pragma once
// Presets: named editor set-ups, one folder each in the data folder's "presets" (data.json and an optional "images"
// folder), with the user's order, the default preset and the seeding record in the local dictionary "presets".
// Every operation reads folders and dictionary afresh. All preset operations run on queue(), one at a time, so a
// read-modify-write of "order" is never lost; the members below do no locking of their own and are called from
// tasks on that queue (or from single-threaded tests).
#include "core/Dispatch.h"
#include "core/Json.h"
#include "library/LibraryContext.h"
#include "platform/FileOperations.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

class HistoryService;
class LocalKvService;

class PresetService {
public:
    static constexpr const char* kDictName = "presets";

    PresetService(LibraryContext context, std::shared_ptr<LocalKvService> kv, std::shared_ptr<HistoryService> history);

    SerialQueue& queue() { return queue_; }
    const LibraryContext& context() const { return ctx_; }

    std::filesystem::path presetsDirectoryURL() const;
    // Throws ActionError runtime with the name-rule message.
    static void validateName(const std::string& name);
    static bool isValidName(const std::string& name);

    std::vector<std::string> presetNames() const;
    std::vector<std::string> presetOrder() const;
    void setPresetOrder(const std::vector<std::string>& order) const;
    // The stored "default" when it is a text ("" included); a stored name that breaks the name rules counts as
    // none (warned).
    std::optional<std::string> defaultPresetName() const;
    void setDefaultPreset(const std::string& name) const;
    std::optional<Json> readPresetData(const std::string& name) const;
    std::optional<Json> presetInfo(const std::string& name, const std::string& defaultName) const;
    Json presetInfoList() const;
    static Json presetContent(const std::string& name, const Json& taskDocument);

    // Each throws ActionError runtime; nothing is left changed by a failure.
    void createPreset(const std::string& taskId, const std::string& name) const;
    void renamePreset(const std::string& oldName, const std::string& newName) const;
    // Never fails towards the caller; when the move fails, order and default stay.
    void movePreset(const std::string& oldName, const std::string& newName) const;
    void deletePreset(const std::string& name) const;

    // Copies regular files and folders (links and special files are skipped, never followed), replacing files of
    // the same name; a link or file in the way of a folder is replaced by a real folder. Throws the file error.
    void copyDirectoryContents(const std::filesystem::path& source, const std::filesystem::path& destination) const;
    // The document with the preset merged in and its images copied into `taskDirectory`/images; the document
    // unchanged when the preset has no readable document or no "data" object. Throws the copy's file error.
    Json applyPreset(const std::filesystem::path& taskDirectory, const Json& document,
                     const std::string& presetName) const;

    // The stored list of texts under `key`, or nothing when absent or not a list of texts.
    std::optional<std::vector<std::string>> storedStrings(const std::string& key) const;
    void store(const std::string& key, const Json& value) const;
    void broadcastUpdated() const;

private:
    std::optional<FileInfo> infoOf(const std::filesystem::path& path) const;
    bool isFolder(const std::filesystem::path& path) const;

    LibraryContext ctx_;
    std::shared_ptr<LocalKvService> kv_;
    std::shared_ptr<HistoryService> history_;
    SerialQueue queue_{"com.hollwick.qiro.presets"};
};

}  // namespace qiro
