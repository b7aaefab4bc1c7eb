#pragma once
// The page actions that inspect, empty and switch the data folder: appCheckBaseDataDir, appCanonicalPath,
// appCheckDataDirEmpty, appClearDataDir, appSetBaseDataDir and appUseDefaultBaseDataDir. The three that change
// folders run inside the migration service's busy guard; a set without skipping hands the move to the migration,
// which clears the guard after its last event.
#include "bridge/ActionRouter.h"
#include "core/Json.h"
#include "foundation/DataMigrationService.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qiro {

class BookmarkService;
class FileOperations;
class PathService;
class SettingsService;

struct DataDirectoryServices {
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<PathService> paths;
    std::shared_ptr<BookmarkService> bookmarks;
    std::shared_ptr<DataMigrationService> migration;
    std::shared_ptr<FileOperations> files;
};

class DataDirectoryActions {
public:
    static constexpr const char* kBusy = "Data directory operation in progress. Please wait until it finishes.";
    // The refusal of a move while an earlier one is on record: `told`, what that move waits for and what ends it
    // (DataMoveStanding::told).
    static std::string earlierMoveMessage(const std::string& told);

    // Throws std::invalid_argument when a service is missing.
    explicit DataDirectoryActions(DataDirectoryServices services);

    // Registers the six actions in their order.
    static void registerActions(ActionRouter& router, std::shared_ptr<DataDirectoryActions> actions);

    Json checkBaseDataDir() const;
    std::optional<std::string> canonicalPath(const Json& args) const;
    Json checkDataDirEmpty(const Json& args) const;
    void clearDataDir(const Json& args) const;
    void setBaseDataDir(const Json& args) const;
    Json useDefaultBaseDataDir() const;

private:
    // What a guarded body answers, and the move it hands to the migration.
    struct Outcome {
        std::optional<Json> reply;
        std::optional<DataMoveRequest> move;
    };
    template <class Body>
    std::optional<Json> guarded(Body body) const;

    void clearBody(const std::string& path) const;
    Outcome setBody(const std::string& path, bool skipMigration) const;
    Json useDefaultBody() const;
    // The checks shared by clear and set: absolute path, the folder name, not in the temporary folder.
    void checkTarget(const std::string& action, const std::string& path) const;
    void prepareFolders(const std::string& action, const std::string& dataDir) const;

    DataDirectoryServices s_;
};

// The actions as a registration step for the common registry's data-folder slot.
ActionRegistrar dataDirectoryActionsRegistrar(std::shared_ptr<DataDirectoryActions> actions);

}  // namespace qiro
