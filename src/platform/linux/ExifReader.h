#pragma once
// A small, bounded reader of the first image directory (IFD0) of a TIFF structure: the EXIF block of a JPEG,
// PNG or WebP file, or a TIFF file itself. It reads only the tags the host needs and never trusts an offset.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace qiro {

struct TiffTags {
    std::optional<uint32_t> imageWidth, imageHeight;  // tags 256, 257
    std::optional<int> orientation;                   // tag 274, only 1...8
    std::optional<double> xResolution, yResolution;   // tags 282, 283 (finite, positive)
    std::optional<int> resolutionUnit;                // tag 296: 1 none, 2 inch, 3 centimetre

    // Resolution in dots per inch by the resolution unit (inch when the tag is absent); nothing without a unit.
    std::optional<double> dpiWidth() const;
    std::optional<double> dpiHeight() const;
};

// Reads exactly `count` bytes at `offset` (relative to the TIFF header); false when they are not there.
using TiffByteReader = std::function<bool(uint64_t offset, void* out, size_t count)>;

// IFD0 of a TIFF structure starting with "II*\0" or "MM\0*"; nothing when the header or IFD0 is unreadable.
std::optional<TiffTags> readTiffTags(const TiffByteReader& read);

// The same over an EXIF block in memory; a leading "Exif\0\0" is skipped.
std::optional<TiffTags> readExifTags(std::string_view block);

}  // namespace qiro
