/*
 * Filters dragged file lists by extension: draggingEntered() offers a copy as soon as one file is
 * an image, and performDragOperation() filters again and passes on only the images, so a mixed
 * drop loses its other files.
 */
#include "web/WebViewDragDestination.h"

#include "core/Ascii.h"

#include <algorithm>

namespace qiro {

bool WebViewDragDestination::isImageFile(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (ext.empty()) return false;
    // extension() includes the dot: "photo.JPG" gives ".JPG", then "jpg".
    ext = asciiLowercase(std::string_view(ext).substr(1));
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "bmp" || ext == "webp";
}

WebViewDragDestination::DragOperation WebViewDragDestination::draggingEntered(
    const std::optional<std::vector<std::filesystem::path>>& fileUrls) const {
    if (!fileUrls) return DragOperation::none;
    return std::any_of(fileUrls->begin(), fileUrls->end(), isImageFile) ? DragOperation::copy : DragOperation::none;
}

bool WebViewDragDestination::performDragOperation(
    const std::optional<std::vector<std::filesystem::path>>& fileUrls) const {
    if (!fileUrls) return false;
    std::vector<std::filesystem::path> kept;
    std::copy_if(fileUrls->begin(), fileUrls->end(), std::back_inserter(kept), isImageFile);
    if (kept.empty()) return false;
    // An accepted drop reports true even with no callback set.
    if (onDrop_) onDrop_(kept);
    return true;
}

}  // namespace qiro
