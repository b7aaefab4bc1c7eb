/*
 * Copies each built-in preset from the resources folder into the presets folder once, then gives a
 * store without an order its first one. seedBuiltinPresets goes through the fixed names, leaves
 * out those already recorded and lets seedBuiltinPreset check and write each file. The record, the
 * order and the preset names all come from PresetService, so the work belongs on its queue, where
 * seedBuiltinPresetsAsync puts it.
 */
#include "library/BuiltinPresets.h"

#include "foundation/Logger.h"
#include "library/PresetService.h"
#include "platform/FileOperations.h"

#include <algorithm>
#include <stdexcept>

namespace qiro {

namespace {

constexpr const char* kCategory = "BuiltinPreset";
constexpr size_t kMaxResourceBytes = size_t{16} << 20;

}  // namespace

const std::vector<std::string>& builtinPresetNames() {
    static const std::vector<std::string> names{"demo", "none"};
    return names;
}

BuiltinPresetSeeder::BuiltinPresetSeeder(std::shared_ptr<PresetService> presets, std::filesystem::path resourcesFolder)
    : presets_(std::move(presets)), resources_(std::move(resourcesFolder)) {
    if (!presets_) throw std::invalid_argument("BuiltinPresetSeeder needs the presets");
}

// For "demo", the text "Showcase" is used if it is a valid preset name, while
// "builtin_presets_demo", the key itself, gives "demo".
std::string BuiltinPresetSeeder::localizedBuiltinPresetName(const std::string& name, const std::string& text) {
    const std::string key = "builtin_presets_" + name;
    if (!text.empty() && text != key && PresetService::isValidName(text)) return text;
    return name;
}

// The job keeps a plain `this`, so the seeder must stay alive until the queue has run it; the map
// moves into the job.
void BuiltinPresetSeeder::seedBuiltinPresetsAsync(std::map<std::string, std::string> folderNames) {
    presets_->queue().async([this, folderNames = std::move(folderNames)] { seedBuiltinPresets(folderNames); });
}

void BuiltinPresetSeeder::seedBuiltinPresets(const std::map<std::string, std::string>& folderNames) const {
    auto folderOf = [&](const std::string& name) {
        auto it = folderNames.find(name);
        return it == folderNames.end() ? name : it->second;
    };
    std::vector<std::string> added;
    for (const auto& n : presets_->storedStrings("added_builtin_names").value_or(std::vector<std::string>{})) {
        if (!n.empty()) added.push_back(n);
    }
    bool changed = false;
    for (const auto& name : builtinPresetNames()) {
        // A recorded name is skipped without a look at the disk, so a built-in whose folder is
        // gone later is not copied again.
        if (std::find(added.begin(), added.end(), name) != added.end()) continue;
        // A failed copy is not recorded, so a later seeding tries it again.
        if (seedBuiltinPreset(name, folderOf(name))) {
            added.push_back(name);
            changed = true;
        }
    }
    if (!changed) return;
    presets_->store("added_builtin_names", Json(added));
    // An order already stored stays as it is, even when a built-in was just added.
    if (auto order = presets_->storedStrings("order"); order && !order->empty()) return;

    std::vector<std::string> order;
    for (const auto& name : builtinPresetNames()) order.push_back(folderOf(name));
    std::vector<std::string> others;
    for (const auto& name : presets_->presetNames()) {
        if (std::find(order.begin(), order.end(), name) == order.end()) others.push_back(name);
    }
    std::sort(others.begin(), others.end());  // code-point order, case-sensitive
    order.insert(order.end(), others.begin(), others.end());
    presets_->setPresetOrder(order);
}

bool BuiltinPresetSeeder::seedBuiltinPreset(const std::string& name, const std::string& folderName) const {
    auto& files = presets_->context().files();
    std::string bytes;
    if (attemptFileOperation([&] { bytes = files.readFile(resources_ / (name + ".json"), kMaxResourceBytes); })) {
        logWarn(kCategory, "missing or invalid bundle resource for " + name);
        return false;
    }
    // Parsed only as a check; the bytes are written to the target unchanged.
    const auto parsed = parseJson(bytes);
    if (!parsed || !(parsed->is_object() || parsed->is_array())) {
        logWarn(kCategory, "missing or invalid bundle resource for " + name);
        return false;
    }
    const auto target = presets_->presetsDirectoryURL() / folderName / "data.json";
    std::optional<FileInfo> existing;
    attemptFileOperation([&] { existing = files.info(target); });
    // A file already there is kept and counts as seeded, so the caller records the name.
    if (existing) return true;
    if (auto error = attemptFileOperation([&] {
            files.createFolder(target.parent_path(), true);
            files.writeAtomically(target, bytes);
        })) {
        logWarn(kCategory, "write failed for " + name + ": " + error->description);
        return false;
    }
    logInfo(kCategory, "seeded " + name + " -> " + target.string());
    return true;
}

}  // namespace qiro
