#pragma once
#include "platform/Clipboard.h"

#include <mutex>

namespace qiro {

// An in-memory clipboard: the test puts images and file paths on it, reads the text written and can make it refuse
// writes. Every accepted write and every set() counts as a change.
class HeadlessClipboard final : public Clipboard {
public:
    bool writeImage(const Image& image) override { return writeImage(image, std::string()); }
    bool writeImage(const Image& image, std::string png) override { return write(image, std::move(png)); }
    // Off by default: the test turns it on to stand for a clipboard that serves PNG bytes alone.
    bool servesPngAsItIs() const override {
        std::lock_guard lock(mutex_);
        return servesPng_;
    }
    void setServesPngAsItIs(bool serves) {
        std::lock_guard lock(mutex_);
        servesPng_ = serves;
    }
    bool writePng(std::string png) override { return write(std::nullopt, std::move(png)); }
    bool writeText(const std::string& text) override {
        std::lock_guard lock(mutex_);
        ++writes_;
        if (refuseWrites_) return false;
        image_.reset();
        paths_.clear();
        text_ = text;
        ++changeCount_;
        return true;
    }
    // The plain text last written, if the clipboard holds one.
    std::optional<std::string> text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::optional<Image> readImage() const override {
        std::lock_guard lock(mutex_);
        return image_;
    }
    std::vector<std::string> readFilePaths() const override {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    void set(std::optional<Image> image, std::vector<std::string> paths = {}) {
        std::lock_guard lock(mutex_);
        image_ = std::move(image);
        paths_ = std::move(paths);
        text_.reset();
        ++changeCount_;
    }
    int64_t changeCount() const override {
        std::lock_guard lock(mutex_);
        return changeCount_;
    }
    void setRefuseWrites(bool refuse) {
        std::lock_guard lock(mutex_);
        refuseWrites_ = refuse;
    }
    // The PNG bytes handed with the last image written (empty when the image came alone).
    std::string pngWritten() const {
        std::lock_guard lock(mutex_);
        return png_;
    }
    int writeCount() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    // An image write: the decoded image, if any, and its PNG bytes (empty when none were given). A write of PNG
    // bytes alone is refused unless the clipboard serves them so.
    bool write(std::optional<Image> image, std::string png) {
        std::lock_guard lock(mutex_);
        ++writes_;
        if (refuseWrites_ || (!image && !servesPng_)) return false;
        image_ = std::move(image);
        png_ = std::move(png);
        paths_.clear();
        text_.reset();
        ++changeCount_;
        return true;
    }

    mutable std::mutex mutex_;
    std::optional<Image> image_;
    std::string png_;
    std::vector<std::string> paths_;
    std::optional<std::string> text_;
    bool refuseWrites_ = false;
    bool servesPng_ = false;
    int writes_ = 0;
    int64_t changeCount_ = 0;
};

}  // namespace qiro
