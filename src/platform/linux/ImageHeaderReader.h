#pragma once
// Reads the properties of an image (size, resolution, orientation, type) from its headers alone, with a
// bounded number of bytes and chunks, never decoding pixels. Formats: PNG, JPEG, GIF, WebP, BMP, TIFF.
#include "core/FileDescriptor.h"
#include "platform/Image.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace qiro {

// Whether PNG allows the bit depth for the colour type (0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA).
bool pngDepthFitsColourType(int depth, int colourType);

// Random access to the bytes of an image.
class ImageByteSource {
public:
    virtual ~ImageByteSource() = default;
    virtual uint64_t size() const = 0;
    // Exactly `count` bytes at `offset`; false when they are not all there.
    virtual bool readAt(uint64_t offset, void* out, size_t count) = 0;
};

class MemoryImageSource final : public ImageByteSource {
public:
    explicit MemoryImageSource(std::string_view data) : data_(data) {}
    uint64_t size() const override { return data_.size(); }
    bool readAt(uint64_t offset, void* out, size_t count) override;

private:
    std::string_view data_;
};

// A regular file opened for reading without blocking; `open` refuses FIFOs, devices, sockets and folders, so
// nothing waits on a writer that never comes.
class RegularFileSource final : public ImageByteSource {
public:
    static std::unique_ptr<RegularFileSource> open(const std::filesystem::path& file);
    uint64_t size() const override { return size_; }
    bool readAt(uint64_t offset, void* out, size_t count) override;
    // The whole file when it is at most `maxBytes` long.
    std::optional<std::string> readAll(uint64_t maxBytes);

private:
    RegularFileSource(FileDescriptor fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
    FileDescriptor fd_;
    uint64_t size_;
};

std::optional<ImageProperties> readImageProperties(ImageByteSource& source);
std::optional<ImageProperties> readImageProperties(std::string_view data);

}  // namespace qiro
