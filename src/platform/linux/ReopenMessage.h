#pragma once
// The single-instance channel's message: one line of compact JSON {"paths": [absolute paths], "reopen": Bool},
// at most 64 KiB with its newline. The running copy answers a message it accepted with "ok\n".
#include "platform/SingleInstance.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

inline constexpr size_t kReopenMessageLimit = 64 * 1024;
inline constexpr std::string_view kReopenAck = "ok\n";

// The line with its newline. Throws ErrorException when a path is not valid UTF-8, not absolute, holds a NUL or
// a newline, or when the line would exceed the limit.
std::string encodeReopenMessage(const ReopenRequest& request);

// Parses one line (without its newline). Nothing, with the reason in `why`, for anything but an object with a Bool
// "reopen" and an array "paths" of non-empty absolute paths free of NUL; other keys are ignored.
std::optional<ReopenRequest> parseReopenMessage(std::string_view line, std::string* why = nullptr);

}  // namespace qiro
