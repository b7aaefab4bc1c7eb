#pragma once
// The maintenance jobs of the capture library: tasks older than "auto_delete_history_before_days" (default 30)
// go, entries of the base folder's "_qo_tmp" older than 7 days go, and soft-deleted wallpapers nothing uses go.
// With the "_qo_tmp" sweep, every folder of the data folder loses the temporaries that interrupted writes and
// copies left (atomicTemporaryName's, untouched for kStaleTemporaryAge by the system's time).
// They swallow every file error and report nothing to the user.
#include "core/Time.h"
#include "library/BackgroundScheduler.h"
#include "library/LibraryContext.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace qiro {

class SettingsService;
class WallpaperService;

// Tasks created before 2001-01-01 count as undated: such values are seconds taken for milliseconds.
inline constexpr int64_t kEarliestTaskTimeMs = 978307200000;
inline constexpr int64_t kTempMaxAgeMs = int64_t{7} * 24 * 3600 * 1000;

class LibraryMaintenance final : public MaintenanceJobs {
public:
    LibraryMaintenance(LibraryContext context, std::shared_ptr<const SettingsService> settings,
                       std::shared_ptr<WallpaperService> wallpapers, std::shared_ptr<const WallClock> clock);

    // The age limit in days: the setting when it is an integer number, else 30.
    int64_t historyDays() const;
    // The cut-off in epoch milliseconds for `days` at `nowMs`; nothing when the subtraction overflows or the days
    // reach back before 1970 (then nothing is old enough).
    static std::optional<int64_t> historyCutoff(int64_t nowMs, int64_t days);

    void deleteOldHistory() override;
    void cleanTempDir() override;
    void sweepWallpapers() override;

private:
    void removeStaleDataTemporaries();

    LibraryContext ctx_;
    std::shared_ptr<const SettingsService> settings_;
    std::shared_ptr<WallpaperService> wallpapers_;
    std::shared_ptr<const WallClock> clock_;
};

}  // namespace qiro
