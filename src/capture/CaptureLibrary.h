#pragma once
// What capture needs of the capture library (presets, wallpapers, history, task documents), as one port. Until the
// library is wired the null library stands in: no presets, no records, the task documents read and written plainly.
#include "core/Json.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

// The largest task document (editor documents may carry inline images) any library writes and reads back.
inline constexpr size_t kMaxTaskDocumentBytes = size_t{256} << 20;

// Throws ErrorException (POSIX EFBIG, naming `file`) when `text` is larger than `maxBytes`: a file its library would
// write but never read back. Callers check before they touch the file.
void requireReadableBack(std::string_view text, const std::filesystem::path& file, size_t maxBytes);
// The editor document's save rule, for every library: the text to write as `file` (a task's "data.json"), the
// document with its output size. Throws ActionError invalidArguments for a document that is not a JSON-compatible
// object, and requireReadableBack's error for one larger than `maxBytes`.
std::string editorDocumentText(const Json& document, const std::filesystem::path& file, size_t maxBytes);

// One task as the history lists it.
struct HistoryRecord {
    std::string taskId;
    int64_t createdAt = 0;  // epoch milliseconds from "created_at_ms"; 0 when absent
    std::string baseImageFilename;
    std::optional<std::string> previewImageFilename;
    int64_t width = 0;
    int64_t height = 0;
    double scaleFactor = 1;  // always greater than 0
    std::optional<int64_t> exportWidth, exportHeight;

    bool operator==(const HistoryRecord&) const = default;
};

class CaptureLibrary {
public:
    virtual ~CaptureLibrary() = default;
    // The default preset's name, or nothing.
    virtual std::optional<std::string> defaultPresetName() = 0;
    // The document with the named preset applied to the new task in `dataDir` (images copied into the task's
    // "images" folder); the document unchanged when the preset does not exist. Throws when applying fails.
    virtual Json applyPreset(const std::string& taskId, const Json& document, const std::string& presetName,
                             const std::filesystem::path& dataDir) = 0;
    // Records that the task uses the wallpaper. Never throws.
    virtual void recordUsage(const std::string& wallpaperId, const std::string& taskId,
                             const std::filesystem::path& dataDir) = 0;
    // Every task, newest first.
    virtual std::vector<HistoryRecord> loadRecords() = 0;
    // The task's folder in the current data folder; nothing when the id is not a single path component.
    virtual std::optional<std::filesystem::path> taskDirectory(const std::string& taskId) = 0;
    // The task's "meta.json" / "data.json" object; nothing when missing, unreadable, not an object or the id is bad.
    virtual std::optional<Json> readMeta(const std::string& taskId) = 0;
    virtual std::optional<Json> readData(const std::string& taskId) = 0;
    // Stores the editor document as the task's "data.json" (output size applied, written atomically). Throws
    // ActionError invalidArguments for a bad id or a document that is not JSON-compatible, else the write's error.
    virtual void saveEditorData(const std::string& taskId, const Json& document) = 0;
    // The largest "data.json" text readData reads back; by default there is no limit.
    virtual size_t maxTaskDocumentBytes() { return SIZE_MAX; }
};

// No presets, wallpapers or records; the task documents of `dataDir`'s "captures" folder read and written plainly.
class NullCaptureLibrary final : public CaptureLibrary {
public:
    explicit NullCaptureLibrary(std::filesystem::path dataDir = {}, size_t maxDocumentBytes = kMaxTaskDocumentBytes)
        : dataDir_(std::move(dataDir)), maxDocumentBytes_(maxDocumentBytes) {}
    std::optional<std::string> defaultPresetName() override { return std::nullopt; }
    Json applyPreset(const std::string&, const Json& document, const std::string&,
                     const std::filesystem::path&) override {
        return document;
    }
    void recordUsage(const std::string&, const std::string&, const std::filesystem::path&) override {}
    std::vector<HistoryRecord> loadRecords() override { return {}; }
    std::optional<std::filesystem::path> taskDirectory(const std::string& taskId) override;
    std::optional<Json> readMeta(const std::string& taskId) override { return readTaskJson(taskId, "meta.json"); }
    std::optional<Json> readData(const std::string& taskId) override { return readTaskJson(taskId, "data.json"); }
    void saveEditorData(const std::string& taskId, const Json& document) override;
    size_t maxTaskDocumentBytes() override { return maxDocumentBytes_; }

private:
    std::optional<Json> readTaskJson(const std::string& taskId, const char* file);
    std::filesystem::path dataDir_;
    size_t maxDocumentBytes_;
};

// The task's folder through `library`; throws ErrorException ("Capture", -2) for an id that is not a single path
// component, for callers that have checked the id already.
std::filesystem::path requireTaskDirectory(CaptureLibrary& library, const std::string& taskId);

}  // namespace qiro
