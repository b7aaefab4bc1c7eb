#pragma once
// The basic facts of an image file read from its headers: pixel size, resolution, orientation, type, MIME type
// and file size, as the dictionary the pages and the wallpaper library use.
#include "core/Error.h"
#include "core/Json.h"
#include "platform/Image.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qiro {

// Told about a file that could not be read (error "NSCocoaErrorDomain" 257 or 260 with the POSIX error beneath);
// the wiring decides, by the data-folder rule for reads, whether the user hears of it.
using ImageInfoReadFailureHook = std::function<void(const std::filesystem::path& file, const Error& error)>;

// The host's hook: reports the failed read to the data-folder access check when the file lies inside the data
// folder, unless it is a missing file whose managed folder exists (the lenient rule for reads).
ImageInfoReadFailureHook dataDirReadFailureHook();

// {"width", "height", "dpi", "dpi_height", "orientation", "format", "mime", "size"}, each key only when known;
// nothing when the file cannot be read as an image. Never throws.
std::optional<Json> readImageInfo(const std::string& path, ImageCodec& codec,
                                  const ImageInfoReadFailureHook& onReadFailure = {});

}  // namespace qiro
