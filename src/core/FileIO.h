#pragma once
// Small file helpers shared by every module.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// Writes the data to a temporary file beside the target (named by atomicTemporaryName, mode `mode` less the umask),
// flushes it and renames it over the target. Throws ErrorException (domain "POSIX") on failure; the old file is
// untouched then and no temporary is left.
void writeFileAtomically(const std::filesystem::path& target, std::string_view data, unsigned mode = 0644);

// Creates `file`, which must not exist yet, writes the whole data in one go, flushes it to disk and closes it.
// Throws ErrorException on failure, after removing what it created.
void writeNewFile(const std::filesystem::path& file, std::string_view data, unsigned mode = 0644);

// The name of writeFileAtomically's temporary for a target named `targetName`: "." + targetName + ".tmp-" + a
// fresh upper-case UUID. atomicTemporaryTarget reads such a name back: the target's name, or nothing when `name`
// has not exactly that form.
std::string atomicTemporaryName(std::string_view targetName);
std::optional<std::string_view> atomicTemporaryTarget(std::string_view name);

// True when `text` is an upper-case UUID as makeUuid writes it.
bool isUuidText(std::string_view text);

// How old a temporary must be before the sweep below takes it for a crashed writer's leftover.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// Removes from `directory` the regular files (never links or folders) of this user whose names `isOwnTemporary`
// accepts and that were last modified more than `minimumAge` ago (by the system's real time). Owners of a folder call
// it when they open the folder, with a test that accepts only names they make. Errors are ignored; returns the count
// removed.
size_t removeStaleTemporaries(const std::filesystem::path& directory,
                              const std::function<bool(std::string_view name)>& isOwnTemporary,
                              std::chrono::seconds minimumAge = kStaleTemporaryAge);

// Renames the file (never a folder) `from` to `to` unless something is at `to`: true when renamed, false when the
// name was taken (`from` then stays). renameat2 with RENAME_NOREPLACE; where the file system lacks it, a hard link
// to the new name (which fails when the name is taken) and the old name unlinked; where it has neither, the new
// name is first claimed with an empty file made with O_CREAT|O_EXCL, which the rename then replaces. Throws
// ErrorException on other failures.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Draws the names of a new file: attempt 0, 1, ... in turn.
using FreeNameDraw = std::function<std::string(int attempt)>;

// Writes `data` as a new file (mode `mode`, less the umask) in `folder` under the first free name `name` draws (at
// most `attempts` draws). The bytes go through the descriptor of a file without a name (O_TMPFILE) and reach the
// disk before linkat gives it the drawn name, which never replaces a file: so the file never shows under its name
// empty or half-written, no file is ever replaced or written through a link planted in the folder, and a writer
// killed on the way leaves nothing. Where the file system has no such files, the bytes go through the descriptor of
// a new hidden temporary (atomicTemporaryName of the first draw, made with O_CREAT|O_EXCL|O_NOFOLLOW), which then
// takes the name by renameWithoutReplacing; a writer killed on that way leaves the temporary. Returns the file's
// path; throws ErrorException (EEXIST when every draw was taken, the creation's error naming the first draw when no
// file can be made), after removing what it made.
std::filesystem::path writeFileUnderFreeName(const std::filesystem::path& folder, const FreeNameDraw& name,
                                             int attempts, std::string_view data, unsigned mode = 0644);

// Claims the first free name `name` draws in `folder` (at most `attempts` draws) with an empty file made with
// O_CREAT|O_EXCL|O_NOFOLLOW (mode 0600), for a writer that is handed the name and replaces the file. Returns its
// path; throws ErrorException (EEXIST when every draw was taken).
std::filesystem::path claimFreeName(const std::filesystem::path& folder, const FreeNameDraw& name, int attempts);

// Renames a file that cannot be used to "<its name>.<label>-<stamp>" beside it, counting the stamp up while that
// name is taken: an earlier copy is never replaced. Returns the new path; throws ErrorException.
std::filesystem::path moveFileAside(const std::filesystem::path& file, int64_t stampMillis,
                                    std::string_view label = "corrupt");

// Whole-file read; nothing when the file cannot be opened or read. `errorCode` receives errno on failure.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, int* errorCode = nullptr);

// Plain (non-atomic) write that truncates; throws ErrorException on failure.
void writeWholeFile(const std::filesystem::path& file, std::string_view data);

}  // namespace qiro
