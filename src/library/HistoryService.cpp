/*
 * Turns the task folders under "captures" into the history list, and saves and deletes what they
 * hold. listForFrontEnd asks loadRecords, which lists the folders, has parseRecordFolder read each
 * meta.json, keeps one record per claimed task id and sorts them; listItem then shapes each record
 * for the page. Where meta.json gives no usable scale factor, data.json is streamed just far
 * enough to find one. Records are not cached, so each listing reads the disk again. Listing and
 * deleting go on after a failure, while saveEditorData throws, so that its caller learns of a lost
 * save.
 */
#include "library/HistoryService.h"

#include "bridge/ActionError.h"
#include "capture/TaskOutputSize.h"
#include "core/JsonNumber.h"
#include "core/PathComponent.h"
#include "core/Time.h"
#include "foundation/Logger.h"
#include "platform/FileOperations.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <istream>
#include <streambuf>
#include <unordered_map>

namespace qiro {

namespace {

constexpr const char* kCategory = "History";

// The pointer leads into `object` and holds only while that value lives unchanged. Asking a
// non-object is allowed and gives null.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json* objectMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

// A file name of the task folder: a text that is one path component, so "src" never leaves the folder.
std::optional<std::string> fileNameMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    std::string name = value->get<std::string>();
    if (!isSinglePathComponent(name)) return std::nullopt;
    return name;
}

std::optional<int64_t> integerMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value ? integerNumber(*value) : std::nullopt;
}

// Halves round away from zero: 1001 / 2 is 500.5 and gives 501. A zero divisor gives an infinite
// or NaN quotient, which ends as nothing.
std::optional<int64_t> roundedDivision(double numerator, double divisor) {
    const double q = std::round(numerator / divisor);
    if (!std::isfinite(q)) return std::nullopt;
    return integerPart(Json(q));
}

// A positive export size wins as it stands; a zero, negative or non-numeric one falls through to
// the preview size, which is divided by the scale: 2400 at scale 2 gives 1200.
std::optional<int64_t> exportSide(const Json& meta, const char* exportKey, const char* previewKey, double scale) {
    if (const Json* value = member(meta, exportKey); value && value->is_number()) {
        if (auto part = integerPart(*value); part && *part > 0) return part;
    }
    if (const Json* value = member(meta, previewKey); value && value->is_number()) {
        if (auto part = integerPart(*value); part && *part > 0) return roundedDivision(double(*part), scale);
    }
    return std::nullopt;
}

// The bytes of a FileReader as a stream buffer, for the JSON parser to pull from; a failed read throws through.
class ReaderBuffer final : public std::streambuf {
public:
    // Keeps a reference, so the reader must outlive the buffer. One block of 64 KiB is reused, so
    // its memory use does not grow with the file.
    explicit ReaderBuffer(FileReader& reader) : reader_(reader), buffer_(size_t{64} << 10) {}

protected:
    // Called when the parser has used up the block: the next read overwrites it, and setg points
    // the stream at the n bytes that arrived. A read of 0 bytes is the end of the file.
    int_type underflow() override {
        if (gptr() == egptr()) {
            const size_t n = reader_.read(buffer_.data(), buffer_.size());
            if (n == 0) return traits_type::eof();
            setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
        }
        return traits_type::to_int_type(*gptr());
    }

private:
    FileReader& reader_;
    std::vector<char> buffer_;
};

// Follows the parser's events up to "base_image" -> "pixel_ratio" of the top-level object and stops there (any
// event returning false ends the parse). Builds nothing, and nothing past that member is parsed.
class PixelRatioReader final : public nlohmann::json_sax<Json> {
public:
    std::optional<double> ratio() const { return ratio_; }

    bool null() override { return scalar(std::nullopt); }
    bool boolean(bool) override { return scalar(std::nullopt); }
    bool number_integer(number_integer_t v) override { return scalar(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
    bool string(string_t&) override { return scalar(std::nullopt); }
    bool binary(binary_t&) override { return scalar(std::nullopt); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override {
        // Depth 2 is the level of the members of "base_image", so its closing brace ends the
        // search and a later duplicate of the key is not looked at.
        if (inBaseImage_ && depth_ == 2) return false;  // "base_image" holds no "pixel_ratio"
        --depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    // Only keys at depth 1 and, inside "base_image", at depth 2 matter. In {"base_image": {"info":
    // {"pixel_ratio": 3}, "pixel_ratio": 2}} the 3 sits at depth 3, where next_ stays `other`, so
    // it is skipped and 2 is found.
    bool key(string_t& name) override {
        if (depth_ == 1) {
            next_ = name == "base_image" ? Next::baseImage : Next::other;
        } else if (inBaseImage_ && depth_ == 2) {
            next_ = name == "pixel_ratio" ? Next::pixelRatio : Next::other;
        }
        return true;
    }
    // ratio_ is still empty here, because finding it ends the parse; broken text before the member
    // therefore gives no ratio.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Next { other, baseImage, pixelRatio };

    // A scalar at the top, as "base_image" or as "pixel_ratio" ends the search; elsewhere it is skipped.
    bool scalar(std::optional<double> number) {
        if (depth_ == 0 || next_ == Next::baseImage) return false;
        if (next_ == Next::pixelRatio) {
            // A zero, negative or non-finite ratio also ends the search but leaves ratio_ empty.
            if (number && *number > 0 && std::isfinite(*number)) ratio_ = number;
            return false;
        }
        return true;
    }
    bool open(bool object) {
        // Text nested deeper than the limit ends the search without a ratio.
        if (++depth_ > kMaxJsonDepth) return false;
        if (depth_ == 1) return object;  // only an object is a document
        if (next_ == Next::pixelRatio) return false;
        if (next_ == Next::baseImage) {
            if (!object) return false;
            inBaseImage_ = true;
        }
        next_ = Next::other;
        return true;
    }

    size_t depth_ = 0;
    Next next_ = Next::other;
    bool inBaseImage_ = false;
    std::optional<double> ratio_;
};

}  // namespace

// "created_at_ms" wins over "created_at", and a number in either is returned without scaling. Only
// a text in "created_at" is read as seconds and multiplied: one that parses to 60 gives 60000. A
// number that integerNumber does not accept gets a second try through integerPart.
std::optional<int64_t> taskCreatedAtMs(const Json& meta) {
    if (const Json* ms = member(meta, "created_at_ms"); ms && ms->is_number()) {
        if (auto exact = integerNumber(*ms)) return exact;
        if (auto part = integerPart(*ms)) return part;
    }
    if (const Json* at = member(meta, "created_at")) {
        if (at->is_number()) {
            if (auto exact = integerNumber(*at)) return exact;
            if (auto part = integerPart(*at)) return part;
        } else if (at->is_string()) {
            if (auto seconds = parseIso8601Seconds(at->get_ref<const std::string&>())) {
                // Seconds within +-9999 years: times 1000 cannot overflow.
                return *seconds * 1000;
            }
        }
    }
    return std::nullopt;
}

HistoryService::HistoryService(LibraryContext context) : ctx_(std::move(context)) {}

std::filesystem::path HistoryService::capturesDirectory() const { return ctx_.dataDir() / "captures"; }

// An id that is not a single path component gives nothing, so readTaskJson and saveEditorData work
// only in folders directly under "captures".
std::optional<std::filesystem::path> HistoryService::taskDirectory(const std::string& taskId) const {
    if (!isSinglePathComponent(taskId)) return std::nullopt;
    return capturesDirectory() / taskId;
}

std::optional<Json> HistoryService::readTaskJson(const std::string& taskId, const std::string& fileName) const {
    const auto folder = taskDirectory(taskId);
    if (!folder) return std::nullopt;
    return ctx_.readObjectReported(*folder / fileName);
}

// For a single folder whose state is unknown: a missing one is reported as ENOENT, and an entry
// that is not a folder gives nothing without a report. loadRecords goes straight to
// parseRecordFolder.
std::optional<HistoryRecord> HistoryService::parseRecord(const std::filesystem::path& taskFolder) const {
    std::optional<FileInfo> info;
    if (auto error = attemptFileOperation([&] { info = ctx_.files().info(taskFolder); })) {
        ctx_.reportLenient(DataDirAccessOperation::read, taskFolder, *error);
        return std::nullopt;
    }
    if (!info) {
        ctx_.reportLenient(DataDirAccessOperation::read, taskFolder, Error::fromErrno(ENOENT, taskFolder.string()));
        return std::nullopt;
    }
    if (!info->isFolder()) return std::nullopt;
    return parseRecordFolder(taskFolder);
}

// An oversized file gets only a log warning, other read failures are reported, and text that is
// not a JSON object is passed over silently.
std::optional<Json> HistoryService::readRecordMeta(const std::filesystem::path& file) const {
    std::string bytes;
    if (auto error = attemptFileOperation([&] { bytes = ctx_.files().readFile(file, kMaxRecordDocumentBytes); })) {
        if (error->domain == "POSIX" && error->code == EFBIG) {
            logWarn(kCategory, "task file larger than " + std::to_string(kMaxRecordDocumentBytes) +
                                   " bytes not read file=" + logSafe(file.string()));
        } else {
            ctx_.reportLenient(DataDirAccessOperation::read, file, *error);
        }
        return std::nullopt;
    }
    auto parsed = parseJson(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

// record.taskId is the folder name even when meta.json names another id; that other id goes to
// claimedId, for loadRecords to spot copies. Without a usable meta.json the result is empty and
// claimedId is left untouched.
std::optional<HistoryRecord> HistoryService::parseRecordFolder(const std::filesystem::path& folder,
                                                               std::string* claimedId) const {
    const auto meta = readRecordMeta(folder / "meta.json");
    if (!meta) return std::nullopt;

    HistoryRecord record;
    record.taskId = folder.filename().string();
    if (claimedId) {
        const Json* taskId = member(*meta, "task_id");
        const bool named = taskId && taskId->is_string();
        *claimedId = named ? taskId->get<std::string>() : record.taskId;
    }
    // 0 stands for no known time, which sortRecords puts last.
    record.createdAt = integerMember(*meta, "created_at_ms").value_or(0);
    const Json* baseImage = objectMember(*meta, "base_image");
    const Json* info = baseImage ? objectMember(*baseImage, "info") : nullptr;
    // A name that is not a single path component counts as missing, so the next source is tried:
    // the flat member, then the one in "base_image", then the fixed name.
    if (auto name = fileNameMember(*meta, "base_image_filename")) {
        record.baseImageFilename = *name;
    } else if (auto nested = baseImage ? fileNameMember(*baseImage, "filename") : std::nullopt) {
        record.baseImageFilename = *nested;
    } else {
        record.baseImageFilename = "capture.png";
    }
    auto side = [&](const char* flat, const char* nested) -> int64_t {
        if (auto v = integerMember(*meta, flat)) return *v;
        if (info) {
            if (auto v = integerMember(*info, nested)) return *v;
        }
        return 0;
    };
    record.width = side("base_image_width", "width");
    record.height = side("base_image_height", "height");
    // May stay empty; listItem then shows the base image.
    if (auto name = fileNameMember(*meta, "preview_image_filename")) {
        record.previewImageFilename = name;
    } else if (const Json* preview = objectMember(*meta, "preview_image")) {
        record.previewImageFilename = fileNameMember(*preview, "filename");
    }
    // Set before the export sizes, which may be divided by it.
    record.scaleFactor = scaleFactor(*meta, folder);
    record.exportWidth = exportWidth(*meta, record.scaleFactor);
    record.exportHeight = exportHeight(*meta, record.scaleFactor);
    return record;
}

// The result is positive and finite whatever the files hold, so sizes can be divided by it.
// data.json is opened only when meta.json has no usable factor.
double HistoryService::scaleFactor(const Json& meta, const std::filesystem::path& taskFolder) const {
    if (const Json* flat = member(meta, "base_image_scale_factor"); flat && flat->is_number()) {
        const double v = flat->get<double>();
        if (v > 0 && std::isfinite(v)) return v;
    }
    return dataPixelRatio(taskFolder).value_or(1.0);
}

std::optional<double> HistoryService::dataPixelRatio(const std::filesystem::path& taskFolder) const {
    std::unique_ptr<FileReader> reader;
    const auto file = taskFolder / "data.json";
    if (auto error = attemptFileOperation([&] { reader = ctx_.files().openFile(file, ctx_.maxDocumentBytes()); })) {
        if (error->domain == "POSIX" && error->code == EFBIG) {
            logWarn(kCategory, "task file larger than " + std::to_string(ctx_.maxDocumentBytes()) +
                                   " bytes not read file=" + logSafe(file.string()));
        }
        return std::nullopt;
    }
    ReaderBuffer buffer(*reader);
    std::istream stream(&buffer);
    PixelRatioReader sax;
    try {
        // The return value is ignored: stopping at the ratio makes it false as well, so only
        // ratio() tells whether one was found.
        Json::sax_parse(stream, &sax);
    } catch (const std::exception&) {
        return std::nullopt;  // the read failed on the way
    }
    return sax.ratio();
}

std::optional<int64_t> HistoryService::exportWidth(const Json& meta, double scale) {
    return exportSide(meta, "export_width", "preview_image_width", scale);
}

std::optional<int64_t> HistoryService::exportHeight(const Json& meta, double scale) {
    return exportSide(meta, "export_height", "preview_image_height", scale);
}

void HistoryService::sortRecords(std::vector<HistoryRecord>& records) {
    // Larger times first; records without a time (0) last; equal times keep their listing order.
    std::stable_sort(records.begin(), records.end(), [](const HistoryRecord& a, const HistoryRecord& b) {
        // Two records without a time compare as equal, which keeps the strict ordering the sort
        // requires. Times 5, 0, 9 come out as 9, 5, 0.
        if (a.createdAt == 0 || b.createdAt == 0) return a.createdAt != 0 && b.createdAt == 0;
        return a.createdAt > b.createdAt;
    });
}

std::vector<HistoryRecord> HistoryService::loadRecords() const {
    const auto captures = capturesDirectory();
    std::vector<FileInfo> entries;
    if (auto error = attemptFileOperation([&] { entries = ctx_.files().listKinds(captures); })) {
        ctx_.reportLenient(DataDirAccessOperation::read, captures, *error);
        return {};
    }
    struct Listed {
        HistoryRecord record;
        std::string claimedId;
    };
    std::vector<Listed> listed;
    listed.reserve(entries.size());
    for (const auto& entry : entries) {
        // The listing already tells what each entry is; only real folders are tasks.
        if (!entry.isFolder()) continue;
        // By default the JSON library throws when it serialises text that is not UTF-8, and this
        // name would go into both "task_id" and "src" of the list.
        if (!isValidUtf8(entry.name)) {
            logWarn(kCategory, "task folder skipped, its name is not UTF-8 folder=" + logSafe(entry.name));
            continue;
        }
        std::string claimedId;
        if (auto record = parseRecordFolder(captures / entry.name, &claimedId)) {
            listed.push_back({std::move(*record), std::move(claimedId)});
        }
    }
    // One record per claimed task id: the folder of that name, else the first listed.
    std::unordered_map<std::string, size_t> shown;
    // Folders "A" and "A copy" that both claim "A" meet here: the first listed takes the slot, and
    // "A" takes it over if it comes second. If no folder is named "A", the first listed stays.
    for (size_t i = 0; i < listed.size(); ++i) {
        const auto [it, first] = shown.try_emplace(listed[i].claimedId, i);
        if (!first && listed[i].record.taskId == listed[i].claimedId) it->second = i;
    }
    std::vector<HistoryRecord> records;
    records.reserve(shown.size());
    // Copied task folders (a folder copied beside its original keeps its task id) are told once per listing.
    size_t copies = 0;
    std::string firstCopy;
    for (size_t i = 0; i < listed.size(); ++i) {
        if (shown.at(listed[i].claimedId) == i) {
            records.push_back(std::move(listed[i].record));
        } else if (copies++ == 0) {
            firstCopy =
                "folder=" + logSafe(listed[i].record.taskId) + " (a copy of task " + logSafe(listed[i].claimedId) + ")";
        }
    }
    if (copies > 0) {
        logWarn(kCategory, "task folders skipped as copies of other tasks count=" + std::to_string(copies) +
                               ", the first " + firstCopy);
    }
    sortRecords(records);
    return records;
}

// The export size is used only when both sides are at least 1; one side alone is not mixed with
// the other source. Otherwise the base size is divided by the scale, so 2880 x 1800 at scale 2 is
// listed as 1440 x 900, and an unknown side stays 0.
Json HistoryService::listItem(const HistoryRecord& record, const std::filesystem::path& capturesDir) {
    const std::string& file = record.previewImageFilename ? *record.previewImageFilename : record.baseImageFilename;
    // The id and the file name are single path components, so joining texts gives what joining paths would.
    std::string src = capturesDir.string();
    if (!src.empty() && src.back() != '/') src += '/';
    src.append(record.taskId).append(1, '/').append(file);
    int64_t width = 0, height = 0;
    if (record.exportWidth && record.exportHeight && *record.exportWidth >= 1 && *record.exportHeight >= 1) {
        width = *record.exportWidth;
        height = *record.exportHeight;
    } else {
        width = roundedDivision(double(record.width), record.scaleFactor).value_or(0);
        height = roundedDivision(double(record.height), record.scaleFactor).value_or(0);
    }
    // Members set one by one: a braced list would build every pair as an array first.
    Json size(Json::value_t::object);
    auto& sizeMembers = size.get_ref<Json::object_t&>();
    sizeMembers.emplace("width", width);
    sizeMembers.emplace("height", height);
    Json item(Json::value_t::object);
    auto& members = item.get_ref<Json::object_t&>();
    members.emplace("task_id", record.taskId);
    members.emplace("created_at_ms", record.createdAt);
    members.emplace("src", std::move(src));
    members.emplace("size", std::move(size));
    members.emplace("scale_factor", record.scaleFactor);
    return item;
}

Json HistoryService::listForFrontEnd() const {
    const auto captures = capturesDirectory();
    const auto records = loadRecords();
    Json list = Json::array();
    auto& items = list.get_ref<Json::array_t&>();
    items.reserve(records.size());
    for (const auto& record : records) items.push_back(listItem(record, captures));
    return list;
}

// Stops at the first folder that holds a regular meta.json and does not parse it, so this can be
// true while loadRecords finds no usable record. Failures are not reported; they count as no
// capture.
bool HistoryService::hasAnyCapture() const {
    const auto captures = capturesDirectory();
    std::vector<FileInfo> entries;
    if (attemptFileOperation([&] { entries = ctx_.files().list(captures); })) return false;
    for (const auto& entry : entries) {
        if (!entry.isFolder()) continue;
        std::optional<FileInfo> meta;
        if (attemptFileOperation([&] { meta = ctx_.files().info(captures / entry.name / "meta.json"); })) continue;
        if (meta && meta->kind == FileKind::regular) return true;
    }
    return false;
}

// The order guards the old file: the new text is made first, so a document refused there throws
// before anything on disk changes; then an unreadable data.json moves aside; then the new one is
// written. A failed move or write reaches the caller.
void HistoryService::saveEditorData(const std::string& taskId, const Json& document) const {
    const auto folder = taskDirectory(taskId);
    // An id that is not one path component names no task: the save fails as into a missing task folder.
    if (!folder) throw ErrorException(Error::fromErrno(ENOENT, "no task " + toScriptString(taskId)));
    const auto file = *folder / "data.json";
    const std::string text = editorDocumentText(document, file, ctx_.maxDocumentBytes());
    keepUnreadableData(file, taskId);
    ctx_.files().writeAtomically(file, text);
}

// Leaves a missing file, a non-regular one and a readable JSON object alone, so an ordinary save
// moves nothing. A file over maxDocumentBytes counts as unreadable too, since the read with that
// limit fails.
void HistoryService::keepUnreadableData(const std::filesystem::path& file, const std::string& taskId) const {
    const auto info = ctx_.files().info(file);
    if (!info || info->kind != FileKind::regular) return;
    std::string bytes;
    if (auto error = attemptFileOperation([&] { bytes = ctx_.files().readFile(file, ctx_.maxDocumentBytes()); })) {
        if (isFileNotFoundError(*error)) return;
    } else if (isJsonObjectText(bytes)) {
        return;
    }
    // The editor read nothing from this file: it moves aside under a name nothing holds, never replaced.
    int64_t stamp = epochMillisNow();
    // A taken name raises the stamp by one and tries again: if the name ending in 5000 exists,
    // 5001 is next. After 1000 such retries the error is thrown.
    for (int attempt = 0;; ++attempt, ++stamp) {
        const auto aside = file.parent_path() / ("data.json.unreadable-" + std::to_string(stamp));
        if (auto error = attemptFileOperation([&] { ctx_.files().move(file, aside); })) {
            if (isFileNotFoundError(*error)) return;  // gone meanwhile
            if (error->domain == "POSIX" && error->code == EEXIST && attempt < 1000) continue;
            // Ends the save before its write, so the file that could not be moved is not
            // overwritten.
            throw ErrorException(*error);
        }
        logWarn(kCategory, "moved unreadable data.json aside to " + aside.filename().string() +
                               " before saving task=" + logSafe(taskId));
        return;
    }
}

// Expects the ids as a list in the first argument: [["a", 5, "b"]] passes on "a" and "b" and skips
// the 5. Another shape gives an empty list, which still reaches deleteRecords and its refresh
// event.
void HistoryService::deleteRecordsHandler(const Json& args) const {
    std::vector<std::string> ids;
    if (args.is_array() && !args.empty() && args[0].is_array()) {
        for (const auto& element : args[0]) {
            if (element.is_string()) ids.push_back(element.get<std::string>());
        }
    }
    logDebug(kCategory, "delete records ids=" + quotedList(ids));
    deleteRecords(ids);
}

// deleteRecords joins the id to "captures" and removes the result, so the id must be one path
// component to keep the removal inside that folder.
bool HistoryService::isDeletableId(const std::string& id) { return isSinglePathComponent(id); }

// Each id stands alone: a failure is counted and the rest are still tried. An id that is not
// deletable is counted without a warning of its own, so two removed folders and one such id give
// ok=2 fail=1 total=3.
void HistoryService::deleteRecords(const std::vector<std::string>& ids) const {
    const auto captures = capturesDirectory();
    size_t removed = 0, failed = 0;
    for (const auto& id : ids) {
        if (!isDeletableId(id)) {
            ++failed;
            continue;
        }
        const auto folder = captures / id;
        if (auto error = attemptFileOperation([&] { ctx_.files().remove(folder); })) {
            logWarn(kCategory, "delete failed taskId=" + logSafe(id) + ": " + error->description);
            ctx_.reportLenient(DataDirAccessOperation::delete_, folder, *error);
            ++failed;
        } else {
            ++removed;
        }
    }
    logDebug(kCategory, "delete summary ok=" + std::to_string(removed) + " fail=" + std::to_string(failed) +
                            " total=" + std::to_string(ids.size()));
    // Sent once per call, even when no folder was removed or the list was empty.
    ctx_.emitNative("history_refresh");
}

}  // namespace qiro
