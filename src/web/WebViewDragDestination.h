#pragma once
// A drop target for image files: accepts a drag when one of its file URLs names an image, and hands the image
// files, in pasteboard order, to its callback. No page window installs one.
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace qiro {

class WebViewDragDestination {
public:
    enum class DragOperation { none, copy };
    using DropHandler = std::function<void(const std::vector<std::filesystem::path>&)>;

    explicit WebViewDragDestination(DropHandler onDrop) : onDrop_(std::move(onDrop)) {}

    // `fileUrls` is nothing when the pasteboard holds no file URLs (or not only URLs).
    DragOperation draggingEntered(const std::optional<std::vector<std::filesystem::path>>& fileUrls) const;
    bool performDragOperation(const std::optional<std::vector<std::filesystem::path>>& fileUrls) const;

    // "png", "jpg", "jpeg", "gif", "bmp" or "webp", compared lower-cased.
    static bool isImageFile(const std::filesystem::path& file);

private:
    DropHandler onDrop_;
};

}  // namespace qiro
