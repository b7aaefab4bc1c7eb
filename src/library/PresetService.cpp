/*
 * Keeps presets as folders on disk, while their order and the default live in a key-value
 * dictionary. Folders decide which presets exist and the stored order just ranks them, so a name
 * left in the dictionary after its folder has gone drops out of a listing. Creating a preset takes
 * chosen parts of a task document plus its images; applying one lays those parts over another
 * document and copies the images into that task's folder. Creating, renaming and moving touch the
 * disk first and the dictionary after it, so a failed disk step leaves the dictionary as it was.
 */
#include "library/PresetService.h"

#include "bridge/ActionArgs.h"
#include "bridge/ActionError.h"
#include "core/Ascii.h"
#include "foundation/LocalKvService.h"
#include "foundation/Logger.h"
#include "library/HistoryService.h"
#include "platform/FileOperations.h"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>

namespace qiro {

namespace {

std::string alreadyExists(const std::string& name) { return "Name \"" + name + "\" already exists!"; }
std::string notExists(const std::string& name) { return "Name \"" + name + "\" not exists!"; }

// Compares without regard to ASCII case against the Windows device names, the longest of which
// have four characters. "com1" becomes "COM1" and is refused; "COM10" and "con.txt" are longer
// than four and pass at once. The set is built on first use and kept.
bool isReservedDeviceName(const std::string& name) {
    static const std::set<std::string> reserved = [] {
        std::set<std::string> s{"CON", "PRN", "AUX", "NUL"};
        for (int i = 1; i <= 9; ++i) {
            s.insert("COM" + std::to_string(i));
            s.insert("LPT" + std::to_string(i));
        }
        return s;
    }();
    if (name.size() > 4) return false;
    std::string upper = name;
    for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return reserved.count(upper) > 0;
}

}  // namespace

PresetService::PresetService(LibraryContext context, std::shared_ptr<LocalKvService> kv,
                             std::shared_ptr<HistoryService> history)
    : ctx_(std::move(context)), kv_(std::move(kv)), history_(std::move(history)) {
    if (!kv_ || !history_) throw std::invalid_argument("PresetService needs the key-value store and the history");
}

std::filesystem::path PresetService::presetsDirectoryURL() const { return ctx_.dataDir() / "presets"; }

void PresetService::validateName(const std::string& name) {
    if (name.empty()) throw ActionError::runtime("Name is empty!");
    if (name == "." || name == "..") throw ActionError::runtime("Name is not allowed: " + name);
    if (isReservedDeviceName(name)) throw ActionError::runtime("Name is a reserved system name: " + name);
    // The length of 10 is given so that the closing NUL belongs to the set: nine printable
    // characters plus that one. Built from the literal alone, the view would stop before the NUL.
    static constexpr std::string_view invalid("\\/:*?\"<>|\0", 10);
    for (char c : name) {
        if (invalid.find(c) != std::string_view::npos) {
            throw ActionError::runtime("Name contains invalid character: " + std::string(1, c));
        }
    }
}

bool PresetService::isValidName(const std::string& name) {
    try {
        validateName(name);
        return true;
    } catch (const ActionError&) {
        return false;
    }
}

std::optional<FileInfo> PresetService::infoOf(const std::filesystem::path& path) const {
    std::optional<FileInfo> info;
    if (attemptFileOperation([&] { info = ctx_.files().info(path); })) return std::nullopt;
    return info;
}

bool PresetService::isFolder(const std::filesystem::path& path) const {
    const auto info = infoOf(path);
    return info && info->isFolder();
}

std::vector<std::string> PresetService::presetNames() const {
    const auto folder = presetsDirectoryURL();
    std::vector<FileInfo> entries;
    if (auto error = attemptFileOperation([&] { entries = ctx_.files().list(folder); })) {
        ctx_.reportLenient(DataDirAccessOperation::read, folder, *error);
        return {};
    }
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        if (!entry.isFolder()) continue;
        // No page could be sent such a name: one of them would fail the whole list.
        if (!isValidUtf8(entry.name)) {
            logWarn("Preset", "preset folder skipped, its name is not UTF-8 folder=" + logSafe(entry.name));
            continue;
        }
        names.push_back(entry.name);
    }
    return names;
}

std::optional<std::vector<std::string>> PresetService::storedStrings(const std::string& key) const {
    const auto value = kv_->get(kDictName, key);
    if (!value) return std::nullopt;
    return ActionArgs::asStrings(*value);
}

// Writes without sending an event: createPreset and renamePreset go through here, while the
// setters below add the broadcast after the write.
void PresetService::store(const std::string& key, const Json& value) const { kv_->set(kDictName, key, value); }

void PresetService::broadcastUpdated() const { ctx_.emitNative("presets_updated"); }

std::vector<std::string> PresetService::presetOrder() const {
    std::vector<std::string> names = presetNames();
    const auto stored = storedStrings("order");
    if (!stored) return names;
    // Going through the stored order from its end and moving each match to the front leaves the
    // matches in stored order. Folders a, b, c, d with stored c, a give first a, b, c, d and then
    // c, a, b, d. Stored names without a folder are skipped, unranked folders follow in listing
    // order, and of a name stored twice the first position counts.
    for (auto it = stored->rbegin(); it != stored->rend(); ++it) {
        auto found = std::find(names.begin(), names.end(), *it);
        if (found == names.end()) continue;
        std::string name = std::move(*found);
        names.erase(found);
        names.insert(names.begin(), std::move(name));
    }
    return names;
}

void PresetService::setPresetOrder(const std::vector<std::string>& order) const {
    store("order", Json(order));
    broadcastUpdated();
}

std::optional<std::string> PresetService::defaultPresetName() const {
    const auto value = kv_->get(kDictName, "default");
    if (!value || !value->is_string()) return std::nullopt;
    std::string name = value->get<std::string>();
    // An empty text skips the check, since validateName would reject it and the caller would get
    // nothing instead of an empty name.
    if (!name.empty() && !isValidName(name)) {
        logWarn("Preset", "ignoring a stored default preset that is not a valid name: " + toScriptString(name));
        return std::nullopt;
    }
    return name;
}

void PresetService::setDefaultPreset(const std::string& name) const {
    store("default", Json(name));
    broadcastUpdated();
}

std::optional<Json> PresetService::readPresetData(const std::string& name) const {
    if (!isValidName(name)) return std::nullopt;
    return ctx_.readObjectReported(presetsDirectoryURL() / name / "data.json");
}

std::optional<Json> PresetService::presetInfo(const std::string& name, const std::string& defaultName) const {
    const auto data = readPresetData(name);
    if (!data) return std::nullopt;
    Json info{{"id", name}, {"name", name}, {"is_default", name == defaultName}};
    for (const char* key : {"title", "icon", "preview"}) {
        if (auto it = data->find(key); it != data->end()) info[key] = *it;
    }
    return info;
}

Json PresetService::presetInfoList() const {
    // With no default the comparison runs against an empty text, which no listed folder has as its
    // name, so no entry is marked.
    const std::string defaultName = defaultPresetName().value_or("");
    Json list = Json::array();
    for (const auto& name : presetOrder()) {
        // A preset whose document cannot be read is missing from this list but keeps its place in
        // presetOrder.
        if (auto info = presetInfo(name, defaultName)) list.push_back(std::move(*info));
    }
    return list;
}

Json PresetService::presetContent(const std::string& name, const Json& taskDocument) {
    Json data = Json::object();
    for (const char* key : {"canvas_configs", "mark_items", "watermark", "counter"}) {
        if (auto it = taskDocument.find(key); it != taskDocument.end()) data[key] = *it;
    }
    // Items of type "base_image" are left out, because applyPreset adds a preset's items to those
    // of the target task and would bring them along. The filter runs just on a list made of
    // objects; a list with some other entry is stored as it is.
    if (auto items = data.find("mark_items");
        items != data.end() && items->is_array() &&
        std::all_of(items->begin(), items->end(), [](const Json& item) { return item.is_object(); })) {
        Json kept = Json::array();
        for (const auto& item : *items) {
            auto type = item.find("type");
            if (type != item.end() && type->is_string() && type->get_ref<const std::string&>() == "base_image") {
                continue;
            }
            kept.push_back(item);
        }
        *items = std::move(kept);
    }
    return Json{{"name", name}, {"data", std::move(data)}};
}

void PresetService::createPreset(const std::string& taskId, const std::string& name) const {
    // Read before any folder is made, so a task without data leaves the disk untouched.
    const auto document = history_->readData(taskId);
    if (!document) throw ActionError::runtime("Data not found!");
    const auto presets = presetsDirectoryURL();
    const auto folder = presets / name;
    auto failCreate = [&](const Error& error) {
        if (error.domain == "POSIX" && error.code == EEXIST) throw ActionError::runtime(alreadyExists(name));
        ctx_.reportInside(DataDirAccessOperation::write, folder, error);
        throw ActionError::runtime("Create directory failed: " + error.description);
    };
    if (auto error = attemptFileOperation([&] { ctx_.files().createFolder(presets, true); })) failCreate(*error);
    bool made = false;
    if (auto error = attemptFileOperation([&] { made = ctx_.files().createFolder(folder, false); })) {
        failCreate(*error);
    }
    // A folder that was there before can show as EEXIST or as no folder made, and both give the
    // same message. Past this line the folder belongs to this call, which is why the rollback may
    // delete it.
    if (!made) throw ActionError::runtime(alreadyExists(name));

    // Uncommitted until the order is written: any failure removes the new folder again.
    auto rollback = [&] { attemptFileOperation([&] { ctx_.files().remove(folder); }); };
    const auto dataFile = folder / "data.json";
    std::string text;
    auto failure = attemptFileOperation([&] { text = toFileText(presetContent(name, *document)); });
    if (!failure) {
        // A preset too large to read back would list and apply as nothing: refused, without blaming the folder.
        if (auto tooLarge = attemptFileOperation([&] { ctx_.requireReadableBack(text, dataFile); })) {
            rollback();
            throw ActionError::runtime("Write file failed: " + tooLarge->description);
        }
        failure = attemptFileOperation([&] { ctx_.files().writeAtomically(dataFile, text); });
    }
    if (failure) {
        ctx_.reportInside(DataDirAccessOperation::write, dataFile, *failure);
        rollback();
        throw ActionError::runtime("Write file failed: " + failure->description);
    }
    if (const auto taskFolder = history_->taskDirectory(taskId); taskFolder && isFolder(*taskFolder / "images")) {
        if (auto error =
                attemptFileOperation([&] { copyDirectoryContents(*taskFolder / "images", folder / "images"); })) {
            rollback();
            throw ActionError::runtime("Asset copy failed: " + error->description);
        }
    }
    // With no usable stored order the list starts with this name alone. deletePreset leaves its
    // name in the stored order, so recreating a preset can store it twice; presetOrder then goes
    // by the new first position.
    auto order = storedStrings("order").value_or(std::vector<std::string>{});
    order.insert(order.begin(), name);
    store("order", Json(order));
}

void PresetService::renamePreset(const std::string& oldName, const std::string& newName) const {
    const auto presets = presetsDirectoryURL();
    if (isFolder(presets / newName)) throw ActionError::runtime(alreadyExists(newName));
    if (!isFolder(presets / oldName)) throw ActionError::runtime(notExists(oldName));
    if (auto error = attemptFileOperation([&] { ctx_.files().move(presets / oldName, presets / newName); })) {
        ctx_.reportLenient(DataDirAccessOperation::move, presets / oldName, *error);
        throw ActionError::runtime("Move failed: " + error->description);
    }
    // The name is replaced in place and keeps its rank; without a stored order nothing is written.
    // This follows the move, so a failed move leaves order and default as they were.
    if (auto order = storedStrings("order")) {
        std::replace(order->begin(), order->end(), oldName, newName);
        store("order", Json(*order));
    }
    if (auto value = kv_->get(kDictName, "default"); value && value->is_string() && *value == oldName) {
        store("default", Json(newName));
    }
}

void PresetService::movePreset(const std::string& oldName, const std::string& newName) const {
    // Taken before the move: presetOrder reads the folders, and afterwards the old name would be
    // gone from it and its rank lost.
    auto order = presetOrder();
    const auto presets = presetsDirectoryURL();
    if (auto error = attemptFileOperation([&] { ctx_.files().move(presets / oldName, presets / newName); })) {
        // Nothing moved (a folder at the new name is never replaced): order and default keep naming what exists.
        ctx_.reportLenient(DataDirAccessOperation::move, presets / oldName, *error);
        broadcastUpdated();
        return;
    }
    if (auto it = std::find(order.begin(), order.end(), oldName); it != order.end()) *it = newName;
    // Unlike renamePreset, this stores the complete list, so folders that had no stored rank get
    // one.
    setPresetOrder(order);
    if (auto value = kv_->get(kDictName, "default"); value && value->is_string() && *value == oldName) {
        setDefaultPreset(newName);
    }
    broadcastUpdated();
}

void PresetService::deletePreset(const std::string& name) const {
    const auto folder = presetsDirectoryURL() / name;
    // A failed removal is reported and not thrown, and the event is sent in either case. The
    // stored order is left alone, as presetOrder skips names without a folder.
    if (auto error = attemptFileOperation([&] { ctx_.files().remove(folder); })) {
        ctx_.reportLenient(DataDirAccessOperation::delete_, folder, *error);
    }
    broadcastUpdated();
}

void PresetService::copyDirectoryContents(const std::filesystem::path& source,
                                          const std::filesystem::path& destination) const {
    auto& files = ctx_.files();
    // A link (or file) where the destination folder belongs is removed, never followed.
    if (auto existing = infoOf(destination); existing && !existing->isFolder()) {
        attemptFileOperation([&] { files.remove(destination); });
    }
    if (auto error = attemptFileOperation([&] { files.createFolder(destination, true); })) {
        ctx_.reportInside(DataDirAccessOperation::write, destination, *error);
        throw ErrorException(*error);
    }
    std::vector<FileInfo> entries;
    if (auto error = attemptFileOperation([&] { entries = files.list(source); })) {
        ctx_.reportLenient(DataDirAccessOperation::read, source, *error);
        throw ErrorException(*error);
    }
    // The first error ends the copy, and what was copied before it stays. createPreset removes its
    // new folder after that; applyPreset passes the error on. The nested call is not wrapped, so
    // an error from deep inside is reported once, at the level where it arose.
    for (const auto& entry : entries) {
        const auto from = source / entry.name;
        const auto target = destination / entry.name;
        if (entry.isFolder()) {
            copyDirectoryContents(from, target);
        } else if (entry.kind == FileKind::regular) {
            if (auto error = attemptFileOperation([&] { files.copyFile(from, target, true); })) {
                ctx_.reportInside(DataDirAccessOperation::write, target, *error);
                throw ErrorException(*error);
            }
        }
    }
}

Json PresetService::applyPreset(const std::filesystem::path& taskDirectory, const Json& document,
                                const std::string& presetName) const {
    const auto preset = readPresetData(presetName);
    if (!preset) return document;
    auto data = preset->find("data");
    if (data == preset->end() || !data->is_object()) return document;

    auto objectsOf = [](const Json& holder) {
        std::vector<Json> out;
        auto items = holder.find("mark_items");
        if (items == holder.end() || !items->is_array()) return out;
        for (const auto& item : *items) {
            // One entry that is no object makes the whole list count as empty, so the merge below
            // can look for ids without testing types.
            if (!item.is_object()) return std::vector<Json>{};
        }
        return std::vector<Json>(items->begin(), items->end());
    };
    std::vector<Json> taskItems = document.is_object() ? objectsOf(document) : std::vector<Json>{};
    std::vector<Json> presetItems = objectsOf(*data);

    Json result = document.is_object() ? document : Json::object();
    for (auto it = data->begin(); it != data->end(); ++it) {
        // Top-level members are replaced whole: a preset's "canvas_configs" takes the place of the
        // task's, with no merging inside.
        if (it.key() != "mark_items") result[it.key()] = it.value();
    }
    std::set<std::string> seen;
    Json kept = Json::array();
    // Task items come first, so they win over preset items of the same id: task a, b and preset b,
    // c give a, b, c with the task's b. Items without a non-empty text id cannot be matched and
    // are kept, even several of them.
    for (auto* list : {&taskItems, &presetItems}) {
        for (auto& item : *list) {
            auto id = item.find("id");
            if (id != item.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
                if (!seen.insert(id->get<std::string>()).second) continue;
            }
            kept.push_back(std::move(item));
        }
    }
    result["mark_items"] = std::move(kept);

    const auto images = presetsDirectoryURL() / presetName / "images";
    // Runs after the merge and may throw; the caller then gets no merged document, while images
    // already copied stay in the task folder.
    if (isFolder(images)) copyDirectoryContents(images, taskDirectory / "images");
    return result;
}

}  // namespace qiro
