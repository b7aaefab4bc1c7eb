#pragma once
// The capture history: reads task folders into records, lists them newest first for the history page, reads the
// task documents, stores the editor document and deletes tasks. Nothing is cached: every call resolves the data
// folder and reads the folders again. No locks; readers skip folders that vanish meanwhile.
#include "capture/CaptureLibrary.h"
#include "core/Json.h"
#include "library/LibraryContext.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

struct FileInfo;

// The largest "meta.json" a record is read from: far above any real record's, so a broken or huge file costs a
// listing one bounded read rather than its whole size. ("data.json" is read only up to its pixel ratio.)
inline constexpr size_t kMaxRecordDocumentBytes = size_t{1} << 20;

// The creation time of a task for age-based deletion: "created_at_ms" (an integer number, else its integer part),
// then "created_at" (the same, taken as milliseconds; or an internet date-time text), else nothing.
std::optional<int64_t> taskCreatedAtMs(const Json& meta);

class HistoryService {
public:
    explicit HistoryService(LibraryContext context);

    const LibraryContext& context() const { return ctx_; }
    std::filesystem::path capturesDirectory() const;
    // <data folder>/captures/<id>; nothing when the id is not a single path component.
    std::optional<std::filesystem::path> taskDirectory(const std::string& taskId) const;
    // The JSON object in <task folder>/<file>; read failures reported by the read rule, bad text silent.
    std::optional<Json> readTaskJson(const std::string& taskId, const std::string& fileName) const;
    std::optional<Json> readMeta(const std::string& taskId) const { return readTaskJson(taskId, "meta.json"); }
    std::optional<Json> readData(const std::string& taskId) const { return readTaskJson(taskId, "data.json"); }

    // The record of one task folder; its id is the folder's name, so every path and deletion built from the
    // record reaches that folder (a "task_id" in "meta.json" that names another folder does not redirect it).
    std::optional<HistoryRecord> parseRecord(const std::filesystem::path& taskFolder) const;
    // Every task folder's record, newest first. Folder names that are not UTF-8 are skipped and logged (no page
    // could be sent them); a folder whose "meta.json" claims the "task_id" of another listed task (a copied
    // folder) is shown once: the folder of that name wins, else the first listed.
    std::vector<HistoryRecord> loadRecords() const;
    // "historyGetList": every record as the page's list item.
    Json listForFrontEnd() const;
    // Whether "captures" holds a task folder (a folder holding a "meta.json").
    bool hasAnyCapture() const;

    // The record's steps.
    // "base_image_scale_factor" of "meta.json" when a number above 0, else dataPixelRatio, else 1.0.
    double scaleFactor(const Json& meta, const std::filesystem::path& taskFolder) const;
    // "base_image" → "pixel_ratio" of the task's "data.json" when a number above 0. The file (up to the context's
    // maxDocumentBytes) is read as a stream that ends at that member: nothing else of it is built or read,
    // so an editor document carrying large images costs the listing only its first bytes. Nothing on any failure
    // up to there (a read failure, broken JSON, no such member, nesting deeper than kMaxJsonDepth), unreported.
    std::optional<double> dataPixelRatio(const std::filesystem::path& taskFolder) const;
    static std::optional<int64_t> exportWidth(const Json& meta, double scale);
    static std::optional<int64_t> exportHeight(const Json& meta, double scale);
    static void sortRecords(std::vector<HistoryRecord>& records);
    // The page's list item of a record in the "captures" folder.
    static Json listItem(const HistoryRecord& record, const std::filesystem::path& capturesDir);

    // "captureSaveData": the document with its output size, written atomically as the task's "data.json". Throws
    // ActionError invalidArguments for a bad id or a document that is not JSON-compatible, else the write's error.
    // A text larger than readData reads (the context's maxDocumentBytes) is refused with EFBIG and nothing is
    // touched. A "data.json" that readData could not read (broken, nested too deeply, too large, or unreadable) is
    // first moved to "data.json.unreadable-<epoch ms>" beside it, with a warning; when that fails nothing is written.
    void saveEditorData(const std::string& taskId, const Json& document) const;
    // "historyDeleteRecords": the string elements of the first argument when it is an array.
    void deleteRecordsHandler(const Json& args) const;
    // Removes each acceptable id's folder, counts, logs the summary and emits "history_refresh". Never throws.
    void deleteRecords(const std::vector<std::string>& ids) const;
    // Acceptable for deletion: one path component (not empty, not "." or "..", without "/" or NUL); "a..b" is one.
    static bool isDeletableId(const std::string& id);

private:
    // `claimedId` receives the task id "meta.json" names (the folder's name when it names none).
    std::optional<HistoryRecord> parseRecordFolder(const std::filesystem::path& folder,
                                                   std::string* claimedId = nullptr) const;
    // A record's "meta.json" object, read up to kMaxRecordDocumentBytes: a larger file is logged and not read;
    // other read failures are reported by the lenient rule.
    std::optional<Json> readRecordMeta(const std::filesystem::path& file) const;
    // Moves a regular file at `file` that is not a readable JSON object aside; throws when it cannot be moved.
    void keepUnreadableData(const std::filesystem::path& file, const std::string& taskId) const;
    LibraryContext ctx_;
};

}  // namespace qiro
