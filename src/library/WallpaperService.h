#pragma once
// The wallpaper library: images the user imports into the data folder's "backgrounds/wallpapers" with a JPEG
// thumbnail each, the index "backgrounds/wallpapers.json" (an asset collection of wallpaper items), the per-wallpaper
// usage files of capture tasks, soft and hard deletion, and the sweep of soft-deleted wallpapers nothing uses.
// `lock` serializes every read-modify-write of the index and the usage files; it is not recursive, and the members
// documented "lock held" never take it.
#include "core/Executor.h"
#include "core/Json.h"
#include "core/Time.h"
#include "library/LibraryContext.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qiro {

class BookmarkService;
class FolderChooser;
class ImageCodec;
class ImageEncoder;
class MainLoop;
class SettingsService;

class WallpaperService {
public:
    static const std::vector<std::string>& allowedExtensions();
    static constexpr int kThumbnailMaxPixel = 256;

    struct Collaborators {
        std::shared_ptr<const SettingsService> settings;  // "last_dir_path"
        std::shared_ptr<FolderChooser> chooser;           // null: every import is cancelled
        MainLoop* loop = nullptr;                         // where the open panel is shown
        Executor* worker = nullptr;                       // where chosen files are copied (the task pool)
        std::shared_ptr<const ImageEncoder> encoder;
        std::shared_ptr<ImageCodec> codec;
        std::shared_ptr<BookmarkService> bookmarks;  // null: no folder grants to start
        std::shared_ptr<const WallClock> clock;
        std::function<uint32_t()> random;  // 0...999999 for ids; null: a random device
    };
    WallpaperService(LibraryContext context, Collaborators collaborators);

    std::mutex lock;

    std::filesystem::path dataDirectory() const { return ctx_.dataDir(); }
    std::filesystem::path indexURL() const;
    std::filesystem::path wallpapersFolder(const std::optional<std::filesystem::path>& dataDir = std::nullopt) const;

    // Lock held.
    Json loadIndex() const;
    // Failures to write are reported, not thrown; an index whose text is larger than loadIndex reads throws
    // ErrorException (EFBIG) and nothing is written. Reorder, hide and deletion pass that to the page; an import
    // answers the index as it was and removes the copies it made.
    void saveIndex(const Json& index) const;
    Json getData() const;
    // "wallpaperGetData": getData under the lock.
    Json lockedGetData();

    // Shows the open panel on the main loop, copies the chosen files on the worker and answers the front-end data.
    void importImages(std::function<void(Json)> completion);
    Json importFiles(const std::vector<std::filesystem::path>& files);
    Json appendItems(const std::vector<Json>& items);
    Json reorder(const std::vector<std::string>& order) { return setIndexKey(order, "order"); }
    Json setHidden(const std::vector<std::string>& hidden) { return setIndexKey(hidden, "hidden_ids"); }
    Json setIndexKey(const std::vector<std::string>& list, const std::string& key);

    // Usage and deletion.
    void recordUsage(const std::string& wallpaperId, const std::string& captureId,
                     const std::optional<std::filesystem::path>& dataDir = std::nullopt);
    Json deleteImage(const std::string& id, const std::string& captureId);
    Json deleteImages(const std::vector<std::string>& ids, const std::string& captureId,
                      const std::string& captureWallpaperId);
    void sweepDeletedWallpapers();

    // Nothing when the id is not one path component (no file name is formed from it).
    std::optional<std::filesystem::path> usesFileURL(const std::string& id,
                                                     const std::optional<std::filesystem::path>& dataDir) const;
    std::vector<std::string> readUses(const std::string& id,
                                      const std::optional<std::filesystem::path>& dataDir = std::nullopt) const;
    void writeUses(const std::string& id, const std::vector<std::string>& uses,
                   const std::optional<std::filesystem::path>& dataDir = std::nullopt) const;
    bool captureExists(const std::string& captureId) const;
    bool captureUsesWallpaper(const std::string& captureId, const std::string& wallpaperId) const;
    // The ids of wallpapers presets name; nothing when undetermined (some preset could not be read).
    std::optional<std::set<std::string>> presetReferencedWallpaperIds() const;
    void removeWallpaperFiles(const Json& item) const;
    void deleteOne(const std::string& id, const std::string& captureId,
                   const std::optional<std::set<std::string>>& presetRefs, Json& index) const;

private:
    void startAccessing() const;
    std::optional<Json> importOne(const std::filesystem::path& file, size_t position, int64_t millis,
                                  const std::filesystem::path& folder);
    uint32_t randomNumber();

    LibraryContext ctx_;
    Collaborators c_;
    std::mutex randomLock_;
};

}  // namespace qiro
