#pragma once
// Wires the data-folder actions with the migration service, and the module registry with the groups built so far
// (desktop tools, software update); the other groups' slots stay empty until their modules land.
#include "app/HostProcess.h"
#include "bridge/CommonActionRegistry.h"
#include "bridge/ModuleActionRegistry.h"

#include <memory>

namespace qiro {

class BookmarkService;
class Clipboard;
class ColorSampler;
class FileRevealer;
class DataMigrationService;
class FileOperations;
class MainLoop;

struct DataFolderServices {
    std::shared_ptr<DataMigrationService> migration;
    std::shared_ptr<ModuleActionGroups> moduleGroups;
};

// Builds the migration service over `files` (a serial queue of its own), makes it the shared instance, and fills the
// data-folder and module slots of `common`; the desktop tools reveal files and pick colours with the display's
// `revealer` and `sampler`.
DataFolderServices installDataFolder(const HostServices& services, std::shared_ptr<BookmarkService> bookmarks,
                                     std::shared_ptr<FileOperations> files, std::shared_ptr<Clipboard> clipboard,
                                     std::shared_ptr<FileRevealer> revealer, std::shared_ptr<ColorSampler> sampler,
                                     const Environment& env, MainLoop& loop, CommonActionServices& common);

}  // namespace qiro
