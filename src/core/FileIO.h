#pragma once
// Small file helpers shared by every module.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// Writes the data to a temporary file beside the target, flushes it and renames it over the target.
// Throws ErrorException (domain "POSIX") on failure; the old file is untouched then and no temporary is left.
void writeFileAtomically(const std::filesystem::path& target, std::string_view data);

// Whole-file read; nothing when the file cannot be opened or read. `errorCode` receives errno on failure.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, int* errorCode = nullptr);

// Plain (non-atomic) write that truncates; throws ErrorException on failure.
void writeWholeFile(const std::filesystem::path& file, std::string_view data);

}  // namespace qiro
