#pragma once
// The desktop-tools group of the module registry: toolsCopyText, toolsGetImageInfo, toolsShowItemInFolder,
// toolsPickColor and toolsGetFontList.
#include "bridge/ActionRouter.h"
#include "core/Json.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class Clipboard;
class ColorSampler;
class FileRevealer;
class FontCatalog;
class MainLoop;
struct SampledColor;

struct DesktopToolServices {
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<FileRevealer> revealer;
    std::shared_ptr<ColorSampler> sampler;
    std::shared_ptr<const FontCatalog> fonts;
    // The image facts of a file ({width, height, ...}), or nothing when it is not a readable image.
    std::function<std::optional<Json>(const std::string& path)> imageInfo;
    // Where the clipboard, file manager, sampler and font work runs.
    MainLoop* loop = nullptr;
};

// Registers the five actions in order. Throws std::invalid_argument when a service is missing.
void registerDesktopToolActions(ActionRouter& router, std::shared_ptr<const DesktopToolServices> services);

// "#rrggbb": each component times 255, rounded half away from zero, clamped to 0..255, in lower-case hex.
std::string sampledColorText(const SampledColor& color);

// The families without hidden ones (a name beginning with "."), in the catalog's collation, as
// [{name, display_name}].
Json fontFamilyList(const FontCatalog& fonts);

}  // namespace qiro
