/*
 * Deletes aged data in the background: captures past the age limit, old temp entries and leftovers
 * of interrupted writes, with wallpapers handed on to their own service. The history and temp
 * passes list a folder, take a cutoff from the injected clock and remove entries one at a time, so
 * a failed removal leaves the rest of the pass running. The age limit is read from the settings at
 * the start of a history pass, so a changed setting counts from the next pass on.
 */
#include "library/LibraryMaintenance.h"

#include "core/FileIO.h"
#include "core/JsonNumber.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "library/HistoryService.h"
#include "library/WallpaperService.h"
#include "platform/FileOperations.h"

#include <stdexcept>

namespace qiro {

LibraryMaintenance::LibraryMaintenance(LibraryContext context, std::shared_ptr<const SettingsService> settings,
                                       std::shared_ptr<WallpaperService> wallpapers,
                                       std::shared_ptr<const WallClock> clock)
    : ctx_(std::move(context)),
      settings_(std::move(settings)),
      wallpapers_(std::move(wallpapers)),
      clock_(std::move(clock)) {
    if (!settings_ || !wallpapers_ || !clock_) throw std::invalid_argument("LibraryMaintenance needs its services");
}

int64_t LibraryMaintenance::historyDays() const {
    const auto value = settings_->get("auto_delete_history_before_days");
    // A missing setting gives 30 here, one that is no integer number gives it below; a stored 0 or
    // negative number passes through and makes deleteOldHistory do nothing.
    if (!value) return 30;
    return integerNumber(*value).value_or(30);
}

std::optional<int64_t> LibraryMaintenance::historyCutoff(int64_t nowMs, int64_t days) {
    int64_t span = 0;
    if (__builtin_mul_overflow(days, int64_t{86400000}, &span)) return std::nullopt;
    // For 30 days the span is 2592000000 ms; with a clock at 1000000000 it reaches past zero, so
    // there is no cutoff and deleteOldHistory removes nothing.
    if (span > nowMs) return std::nullopt;
    return nowMs - span;
}

void LibraryMaintenance::deleteOldHistory() {
    const int64_t days = historyDays();
    if (days < 1) return;
    const auto captures = ctx_.dataDir() / "captures";
    std::vector<FileInfo> entries;
    if (attemptFileOperation([&] { entries = ctx_.files().list(captures); })) return;
    const auto cutoff = historyCutoff(clock_->epochMillis(), days);
    if (!cutoff) return;
    for (const auto& entry : entries) {
        const auto meta = ctx_.readObjectSilently(captures / entry.name / "meta.json");
        if (!meta) continue;
        const auto created = taskCreatedAtMs(*meta);
        // A capture stays when its age cannot be told or when it was created exactly at the
        // cutoff; it has to be strictly older to go.
        if (!created || *created < kEarliestTaskTimeMs || *created >= *cutoff) continue;
        const std::string name = logSafe(entry.name);
        if (auto error = attemptFileOperation([&] { ctx_.files().remove(captures / entry.name); })) {
            logWarn("Bg", "delete old task failed " + name + ": " + error->description);
        } else {
            logInfo("Bg", "deleted old task " + name);
        }
    }
}

void LibraryMaintenance::cleanTempDir() {
    const auto folder = ctx_.paths().tmpDir();
    std::vector<FileInfo> entries;
    if (attemptFileOperation([&] { entries = ctx_.files().list(folder); })) return;
    const int64_t cutoff = clock_->epochMillis() - kTempMaxAgeMs;
    for (const auto& entry : entries) {
        if (entry.birthTimeMs < cutoff) attemptFileOperation([&] { ctx_.files().remove(folder / entry.name); });
    }
    removeStaleDataTemporaries();
}

void LibraryMaintenance::removeStaleDataTemporaries() {
    const auto isTemporary = [](std::string_view name) { return atomicTemporaryTarget(name).has_value(); };
    // Real folders only (a link is listed as a link and not entered), walked without recursion.
    std::vector<std::filesystem::path> folders{ctx_.dataDir()};
    size_t removed = 0;
    while (!folders.empty()) {
        const std::filesystem::path folder = std::move(folders.back());
        folders.pop_back();
        std::vector<FileInfo> entries;
        // An unreadable folder is passed over with whatever lies below it; folders already on the
        // stack are still visited.
        if (attemptFileOperation([&] { entries = ctx_.files().list(folder); })) continue;
        bool holdsTemporary = false;
        for (const auto& entry : entries) {
            if (entry.isFolder()) {
                folders.push_back(folder / entry.name);
            } else if (entry.kind == FileKind::regular && isTemporary(entry.name)) {
                holdsTemporary = true;
            }
        }
        // A folder with no matching name is spared this second pass; the age test is made there,
        // not in this loop.
        if (holdsTemporary) removed += removeStaleTemporaries(folder, isTemporary);
    }
    if (removed > 0) logInfo("Bg", "removed " + std::to_string(removed) + " stale temporaries from the data folder");
}

void LibraryMaintenance::sweepWallpapers() { wallpapers_->sweepDeletedWallpapers(); }

}  // namespace qiro
