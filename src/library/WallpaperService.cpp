/*
 * Keeps a library of imported pictures: files and thumbnails in one folder, a JSON index that
 * lists them, and beside a picture an optional file naming the captures that use it. An import
 * goes from the loop through the chooser to the worker, where files are copied before the index
 * learns of them. A deletion removes files and entry when the checks find no reference to the
 * picture, and otherwise marks the entry for a later sweep. Methods that change the index or a
 * uses file hold one lock from reading to writing; helpers such as loadIndex and writeUses do not
 * take it themselves.
 */
#include "library/WallpaperService.h"

#include "core/Ascii.h"
#include "core/Dispatch.h"
#include "core/PathComponent.h"
#include "foundation/BookmarkService.h"
#include "foundation/Logger.h"
#include "foundation/SettingsService.h"
#include "imaging/ImageEncoder.h"
#include "library/CanvasStores.h"
#include "platform/FileOperations.h"
#include "platform/FolderChooser.h"
#include "platform/Image.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace qiro {

namespace {

constexpr const char* kCategory = "Wallpaper";

std::optional<std::string> textMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A file name stored in the index, usable only when it is one path component.
std::optional<std::string> fileNameMember(const Json& object, const char* key) {
    auto name = textMember(object, key);
    if (!name || !isSinglePathComponent(*name)) return std::nullopt;
    return name;
}

// Counts a boolean true and nothing else; a number or a text in its place leaves the item visible.
bool isDeleted(const Json& item) {
    auto it = item.find("is_deleted");
    return it != item.end() && it->is_boolean() && it->get<bool>();
}

// Also true for an empty list. getData, deleteOne and the sweep leave the list alone when this is
// false.
bool allObjects(const Json& items) {
    return items.is_array() && std::all_of(items.begin(), items.end(), [](const Json& i) { return i.is_object(); });
}

// Removes every occurrence of `id` from the key when it holds a list of texts.
void removeIdFrom(Json& index, const char* key, const std::string& id) {
    auto it = index.find(key);
    if (it == index.end() || !it->is_array()) return;
    if (!std::all_of(it->begin(), it->end(), [](const Json& v) { return v.is_string(); })) return;
    Json kept = Json::array();
    for (const auto& v : *it) {
        if (v.get_ref<const std::string&>() != id) kept.push_back(v);
    }
    *it = std::move(kept);
}

}  // namespace

const std::vector<std::string>& WallpaperService::allowedExtensions() {
    static const std::vector<std::string> list{"png", "jpg", "jpeg", "webp", "gif"};
    return list;
}

WallpaperService::WallpaperService(LibraryContext context, Collaborators collaborators)
    : ctx_(std::move(context)), c_(std::move(collaborators)) {
    // The chooser, the bookmarks and the random source may be absent; the places that use them
    // test for that.
    if (!c_.settings || !c_.loop || !c_.worker || !c_.encoder || !c_.codec || !c_.clock) {
        throw std::invalid_argument("WallpaperService needs settings, loop, worker, encoder, codec and clock");
    }
}

std::filesystem::path WallpaperService::indexURL() const { return ctx_.dataDir() / "backgrounds" / "wallpapers.json"; }

std::filesystem::path WallpaperService::wallpapersFolder(const std::optional<std::filesystem::path>& dataDir) const {
    return (dataDir ? *dataDir : ctx_.dataDir()) / "backgrounds" / "wallpapers";
}

Json WallpaperService::loadIndex() const {
    const auto file = indexURL();
    std::optional<FileInfo> info;
    // A lookup that succeeds and finds no file means there is no index yet, so the default is
    // returned without a report. A lookup that fails goes on to the reported read instead.
    if (!attemptFileOperation([&] { info = ctx_.files().info(file); }) && !info) return defaultAssetCollection();
    auto document = ctx_.readObjectReported(file);
    if (!document) return defaultAssetCollection();
    return normaliseAssetCollection(std::move(*document));
}

void WallpaperService::saveIndex(const Json& index) const {
    std::string text;
    try {
        text = toFileText(index);
    } catch (const std::exception&) {
        return;
    }
    const auto file = indexURL();
    // Throws before anything is written when the text is too large to be read back, so the file on
    // disk stays as it was; appendItems relies on this to undo its copies. Folder and write
    // failures are reported and swallowed, so a normal return does not prove the index was saved.
    ctx_.requireReadableBack(text, file);
    if (auto error = attemptFileOperation([&] { ctx_.files().createFolder(file.parent_path(), true); })) {
        ctx_.reportInside(DataDirAccessOperation::write, file, *error);
        return;
    }
    if (auto error = attemptFileOperation([&] { ctx_.files().writeAtomically(file, text); })) {
        ctx_.reportInside(DataDirAccessOperation::write, file, *error);
    }
}

Json WallpaperService::getData() const {
    Json index = loadIndex();
    if (!allObjects(index["items"])) return index;
    const auto folder = wallpapersFolder();
    Json visible = Json::array(), deleted = Json::array();
    for (const auto& item : index["items"]) {
        Json copy = item;
        // Absolute paths are put on copies made for the answer; they are derived again on each
        // call and not saved here.
        if (auto name = fileNameMember(item, "filename")) copy["abs_path"] = (folder / *name).string();
        if (auto thumb = fileNameMember(item, "thumb")) copy["thumb_abs_path"] = (folder / *thumb).string();
        (isDeleted(item) ? deleted : visible).push_back(std::move(copy));
    }
    index["items"] = std::move(visible);
    index["deleted_items"] = std::move(deleted);
    return index;
}

Json WallpaperService::lockedGetData() {
    std::lock_guard guard(lock);
    return getData();
}

void WallpaperService::startAccessing() const {
    if (c_.bookmarks) c_.bookmarks->startAccessing(ctx_.dataDir().string());
}

uint32_t WallpaperService::randomNumber() {
    if (c_.random) return c_.random() % 1000000;
    std::lock_guard guard(randomLock_);
    static std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<uint32_t>(0, 999999)(engine);
}

void WallpaperService::importImages(std::function<void(Json)> completion) {
    // The panel is opened on the loop and file work is moved to the worker, where completion runs
    // on each path. The queued tasks hold a plain pointer to this service, so it has to outlive
    // them.
    c_.loop->async([this, completion = std::move(completion)]() mutable {
        auto answerCurrent = [this, completion] {
            c_.worker->async([this, completion] { completion(lockedGetData()); });
        };
        if (!c_.chooser) return answerCurrent();
        OpenPanelOptions options;
        options.canChooseFiles = true;
        options.canChooseDirectories = false;
        options.allowsMultipleSelection = true;
        options.allowedExtensions = allowedExtensions();
        if (auto last = c_.settings->get("last_dir_path"); last && last->is_string()) {
            options.directory = std::filesystem::path(last->get<std::string>());
        }
        c_.chooser->choose(options, [this, completion](std::vector<std::filesystem::path> chosen) {
            c_.worker->async([this, completion, chosen = std::move(chosen)] {
                completion(chosen.empty() ? lockedGetData() : importFiles(chosen));
            });
        });
    });
}

std::optional<Json> WallpaperService::importOne(const std::filesystem::path& chosen, size_t position, int64_t millis,
                                                const std::filesystem::path& folder) {
    // A chosen link stands for the file it names: the library keeps a copy, never a link.
    std::filesystem::path source = chosen;
    std::optional<FileInfo> info;
    if (attemptFileOperation([&] { info = ctx_.files().info(chosen); }) || !info) return std::nullopt;
    if (info->isLink()) {
        std::error_code ec;
        source = std::filesystem::canonical(chosen, ec);
        if (ec) return std::nullopt;
    }
    // Tested before copying, so a file the encoder cannot identify leaves nothing behind in the
    // library.
    if (!c_.encoder->imageInfo(source.string())) return std::nullopt;
    // Taken from the chosen name, as the title is: ".PNG" becomes ".png" and then "png". For a
    // name ending in a bare dot nothing is left once the dot is cut, hence the fallback comes
    // after the cut.
    std::string extension = asciiLowercase(chosen.extension().string());
    if (!extension.empty()) extension.erase(0, 1);
    if (extension.empty()) extension = "png";
    // The position keeps ids apart within a batch, which shares one millis value; the random part
    // helps between batches of the same millisecond. Time 1700000000000, position 2 and random 42
    // give "wp_1700000000000_2_42".
    const std::string id =
        "wp_" + std::to_string(millis) + "_" + std::to_string(position) + "_" + std::to_string(randomNumber());
    const std::string fileName = id + "." + extension;
    const auto target = folder / fileName;
    CopyResult copied = CopyResult::skipped;
    if (auto error = attemptFileOperation([&] { copied = ctx_.files().copyFile(source, target, false); })) {
        ctx_.reportInside(DataDirAccessOperation::write, target, *error);
        return std::nullopt;
    }
    if (copied != CopyResult::copied) return std::nullopt;
    Json item{{"id", id}, {"filename", fileName}, {"title", chosen.stem().string()}};
    // The thumbnail is optional: when it cannot be made or encoded, the entry goes without "thumb"
    // and the picture is still imported.
    if (auto thumbnail = c_.codec->thumbnail(target, kThumbnailMaxPixel)) {
        const std::string thumbName = id + "_thumb.jpg";
        EncodeOptions options;
        options.level = 3;
        if (!attemptFileOperation(
                [&] { c_.encoder->encode(*thumbnail, EncodeFormat::jpeg, options, folder / thumbName); })) {
            item["thumb"] = thumbName;
        }
    }
    return item;
}

Json WallpaperService::importFiles(const std::vector<std::filesystem::path>& files) {
    startAccessing();
    const auto folder = wallpapersFolder();
    // A failure is passed over here; copies that fail for want of the folder are reported in
    // importOne. The copying runs without the lock, which appendItems takes for the index change
    // alone.
    attemptFileOperation([&] { ctx_.files().createFolder(folder, true); });
    const int64_t millis = c_.clock->epochMillis();
    std::vector<Json> batch;
    for (size_t i = 0; i < files.size(); ++i) {
        if (auto item = importOne(files[i], i, millis, folder)) batch.push_back(std::move(*item));
    }
    return appendItems(batch);
}

Json WallpaperService::appendItems(const std::vector<Json>& items) {
    // The index is read anew under the lock, so changes made while files were being copied are
    // kept.
    std::lock_guard guard(lock);
    Json index = loadIndex();
    // Entries of "items" that are not objects are kept as they are; the batch goes after them.
    for (const auto& item : items) index["items"].push_back(item);
    try {
        saveIndex(index);
    } catch (const ErrorException& e) {
        // An index too large to read back is not written; the copies it would have listed go again.
        logWarn(kCategory, "imported wallpapers not kept: " + e.error().description);
        for (const auto& item : items) removeWallpaperFiles(item);
    }
    // Read back from disk, so entries that were not saved do not appear in the answer.
    return getData();
}

Json WallpaperService::setIndexKey(const std::vector<std::string>& list, const std::string& key) {
    std::lock_guard guard(lock);
    Json index = loadIndex();
    index[key] = list;
    saveIndex(index);
    return getData();
}

std::optional<std::filesystem::path> WallpaperService::usesFileURL(
    const std::string& id, const std::optional<std::filesystem::path>& dataDir) const {
    if (!isSinglePathComponent(id)) return std::nullopt;
    return wallpapersFolder(dataDir) / (id + ".uses.json");
}

std::vector<std::string> WallpaperService::readUses(const std::string& id,
                                                    const std::optional<std::filesystem::path>& dataDir) const {
    const auto file = usesFileURL(id, dataDir);
    if (!file) return {};
    std::string bytes;
    // A missing, unreadable or malformed file gives an empty list, and a single entry that is no
    // text discards the others.
    if (attemptFileOperation([&] { bytes = ctx_.files().readFile(*file, ctx_.maxDocumentBytes()); })) return {};
    const auto parsed = parseJson(bytes);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::string> uses;
    for (const auto& v : *parsed) {
        if (!v.is_string()) return {};
        uses.push_back(v.get<std::string>());
    }
    return uses;
}

void WallpaperService::writeUses(const std::string& id, const std::vector<std::string>& uses,
                                 const std::optional<std::filesystem::path>& dataDir) const {
    const auto file = usesFileURL(id, dataDir);
    if (!file) return;
    attemptFileOperation([&] { ctx_.files().createFolder(file->parent_path(), true); });
    attemptFileOperation([&] { ctx_.files().writeAtomically(*file, Json(uses).dump(2)); });
}

void WallpaperService::recordUsage(const std::string& wallpaperId, const std::string& captureId,
                                   const std::optional<std::filesystem::path>& dataDir) {
    // The prefix test limits this to ids of the form importOne makes; other wallpapers are
    // ignored.
    if (wallpaperId.rfind("wp_", 0) != 0 || !isSinglePathComponent(wallpaperId)) return;
    if (captureId.empty()) return;
    std::lock_guard guard(lock);
    auto uses = readUses(wallpaperId, dataDir);
    if (std::find(uses.begin(), uses.end(), captureId) != uses.end()) return;
    uses.push_back(captureId);
    writeUses(wallpaperId, uses, dataDir);
}

bool WallpaperService::captureExists(const std::string& captureId) const {
    if (!isSinglePathComponent(captureId)) return false;
    std::optional<FileInfo> info;
    if (attemptFileOperation([&] { info = ctx_.files().info(ctx_.dataDir() / "captures" / captureId); })) return false;
    return info && info->isFolder();
}

bool WallpaperService::captureUsesWallpaper(const std::string& captureId, const std::string& wallpaperId) const {
    if (!isSinglePathComponent(captureId)) return false;
    // Goes by the saved document: a capture that is gone or unreadable counts as not using the
    // wallpaper.
    const auto document = ctx_.readObjectSilently(ctx_.dataDir() / "captures" / captureId / "data.json");
    if (!document) return false;
    auto canvas = document->find("canvas_configs");
    if (canvas == document->end() || !canvas->is_object()) return false;
    return textMember(*canvas, "bg_type") == std::optional<std::string>("wallpaper") &&
           textMember(*canvas, "bg_id") == std::optional<std::string>(wallpaperId);
}

// Has three answers: a set of ids, an empty set when no preset refers to a wallpaper, and nothing
// when that could not be established. Callers treat nothing as a reference to whatever they want
// to delete, so one unreadable preset keeps the files.
std::optional<std::set<std::string>> WallpaperService::presetReferencedWallpaperIds() const {
    const auto presets = ctx_.dataDir() / "presets";
    const std::string keeping = "cannot check preset references, keeping wallpaper files: ";
    std::vector<FileInfo> entries;
    if (auto error = attemptFileOperation([&] { entries = ctx_.files().list(presets); })) {
        // No presets folder means no references, a sure answer and not a failed check.
        if (isFileNotFoundError(*error)) return std::set<std::string>{};
        logWarn(kCategory, "cannot list presets, keeping wallpaper files: " + error->description);
        return std::nullopt;
    }
    std::set<std::string> ids;
    for (const auto& entry : entries) {
        if (!entry.isFolder()) continue;
        std::string bytes;
        if (auto error = attemptFileOperation(
                [&] { bytes = ctx_.files().readFile(presets / entry.name / "data.json", ctx_.maxDocumentBytes()); })) {
            if (isFileNotFoundError(*error)) continue;
            logWarn(kCategory, keeping + error->description);
            return std::nullopt;
        }
        const auto parsed = parseJson(bytes);
        if (!parsed) {
            logWarn(kCategory, keeping + "the preset document is not valid JSON");
            return std::nullopt;
        }
        auto data = parsed->is_object() ? parsed->find("data") : parsed->end();
        // A document of an unexpected shape could hide a reference, so the check is given up
        // instead of skipping the preset. A well-formed one without a canvas refers to no
        // wallpaper and is skipped.
        if (!parsed->is_object() || parsed->empty() || data == parsed->end() || !data->is_object()) {
            logWarn(kCategory, "invalid preset while checking references, keeping wallpaper files");
            return std::nullopt;
        }
        auto canvas = data->find("canvas_configs");
        if (canvas == data->end() || !canvas->is_object()) continue;
        if (textMember(*canvas, "bg_type") != std::optional<std::string>("wallpaper")) continue;
        if (auto id = textMember(*canvas, "bg_id")) ids.insert(*id);
    }
    return ids;
}

void WallpaperService::removeWallpaperFiles(const Json& item) const {
    const auto folder = wallpapersFolder();
    auto removeQuietly = [&](const std::filesystem::path& file) {
        attemptFileOperation([&] { ctx_.files().remove(file); });
    };
    // Names go through fileNameMember, so an entry naming something like "../x" removes nothing
    // outside the folder.
    if (auto name = fileNameMember(item, "filename")) removeQuietly(folder / *name);
    if (auto thumb = fileNameMember(item, "thumb")) removeQuietly(folder / *thumb);
    if (auto id = textMember(item, "id")) {
        if (auto uses = usesFileURL(*id, std::nullopt)) removeQuietly(*uses);
    }
}

void WallpaperService::deleteOne(const std::string& id, const std::string& captureId,
                                 const std::optional<std::set<std::string>>& presetRefs, Json& index) const {
    Json& items = index["items"];
    if (!allObjects(items)) return;
    auto found = std::find_if(items.begin(), items.end(),
                              [&](const Json& item) { return textMember(item, "id") == std::optional(id); });
    if (found == items.end()) return;

    std::vector<std::string> kept;
    // Recorded uses can be out of date; captures that have since changed their background or gone
    // drop out here.
    for (const auto& capture : readUses(id)) {
        if (captureUsesWallpaper(capture, id)) kept.push_back(capture);
    }
    // The capture passed in counts as soon as its folder exists, even when its saved document does
    // not name this wallpaper.
    if (!captureId.empty() && captureExists(captureId) &&
        std::find(kept.begin(), kept.end(), captureId) == kept.end()) {
        kept.push_back(captureId);
    }
    // Uses a and b of which only a still shows the picture leave a in the list, so the entry is
    // marked deleted and the shorter list is stored for the sweep. With an empty list, an
    // unanswered preset check has the same effect.
    if (!kept.empty() || !presetRefs || presetRefs->count(id)) {
        (*found)["is_deleted"] = true;
        writeUses(id, kept);
        return;
    }
    // The files go first, because erase ends the validity of the iterator they are looked up
    // through.
    removeWallpaperFiles(*found);
    items.erase(found);
    removeIdFrom(index, "order", id);
    removeIdFrom(index, "hidden_ids", id);
}

Json WallpaperService::deleteImage(const std::string& id, const std::string& captureId) {
    startAccessing();
    std::lock_guard guard(lock);
    Json index = loadIndex();
    deleteOne(id, captureId, presetReferencedWallpaperIds(), index);
    saveIndex(index);
    return getData();
}

Json WallpaperService::deleteImages(const std::vector<std::string>& ids, const std::string& captureId,
                                    const std::string& captureWallpaperId) {
    startAccessing();
    std::lock_guard guard(lock);
    Json index = loadIndex();
    const auto refs = presetReferencedWallpaperIds();
    // captureId goes with captureWallpaperId; other ids get an empty text, which deleteOne takes
    // as no capture. The preset check is made once for the batch.
    for (const auto& id : ids) deleteOne(id, id == captureWallpaperId ? captureId : std::string(), refs, index);
    saveIndex(index);
    return getData();
}

void WallpaperService::sweepDeletedWallpapers() {
    startAccessing();
    std::lock_guard guard(lock);
    Json index = loadIndex();
    if (!allObjects(index["items"]) || index["items"].empty()) return;
    const auto refs = presetReferencedWallpaperIds();
    bool changed = false;
    Json remaining = Json::array();
    for (const auto& item : index["items"]) {
        const auto id = textMember(item, "id");
        // An entry without a text id is kept, since its uses and references cannot be looked up.
        if (!isDeleted(item) || !id) {
            remaining.push_back(item);
            continue;
        }
        const auto uses = readUses(*id);
        std::vector<std::string> kept;
        for (const auto& capture : uses) {
            if (captureUsesWallpaper(capture, *id)) kept.push_back(capture);
        }
        // Removal needs no live use and a finished preset check that does not name the id.
        if (kept.empty() && refs && !refs->count(*id)) {
            removeWallpaperFiles(item);
            // Edits other members of the index during the loop: removeIdFrom replaces values of
            // existing keys and adds none, so the list being walked stays valid.
            removeIdFrom(index, "order", *id);
            removeIdFrom(index, "hidden_ids", *id);
            changed = true;
            continue;
        }
        remaining.push_back(item);
        // The shortened list is saved even though the entry stays, so the next sweep has fewer
        // captures to check.
        if (kept.size() < uses.size()) writeUses(*id, kept);
    }
    if (!changed) return;
    index["items"] = std::move(remaining);
    saveIndex(index);
}

}  // namespace qiro
