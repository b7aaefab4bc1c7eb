#pragma once
// Seeding of the two built-in presets ("demo", "none"): each resource "builtin_presets/<name>.json" is copied once
// per base folder into the presets folder under its localized folder name, recorded in "added_builtin_names", and
// a store without an order gets one with the built-ins first. Never fails; problems are warnings of "BuiltinPreset".
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qiro {

class PresetService;

const std::vector<std::string>& builtinPresetNames();

class BuiltinPresetSeeder {
public:
    // `resourcesFolder` holds "<name>.json" for each built-in.
    BuiltinPresetSeeder(std::shared_ptr<PresetService> presets, std::filesystem::path resourcesFolder);

    // The folder name of a built-in from its localized text (`text`, the text of "builtin_presets_<name>"): the
    // text when it is not empty, differs from the key and is a valid preset name, else the built-in name.
    static std::string localizedBuiltinPresetName(const std::string& name, const std::string& text);

    // Runs the seeding on the presets' queue with the folder names given (built-in name -> folder name).
    void seedBuiltinPresetsAsync(std::map<std::string, std::string> folderNames);
    // The seeding itself (presets' queue).
    void seedBuiltinPresets(const std::map<std::string, std::string>& folderNames) const;
    bool seedBuiltinPreset(const std::string& name, const std::string& folderName) const;

private:
    std::shared_ptr<PresetService> presets_;
    std::filesystem::path resources_;
};

}  // namespace qiro
