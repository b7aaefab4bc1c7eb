/*
 * Recognises an image by its first bytes and takes its size, resolution and orientation from its
 * headers. readImageProperties picks one format parser and hands it a Reader, which charges the
 * parser's reads to a single byte budget before passing them to the ImageByteSource. The sources
 * check ranges themselves, so parsers only need to test whether a read succeeded. Missing or
 * invalid dimensions give no result, while an unusable EXIF block leaves the size in place.
 */
#include "platform/linux/ImageHeaderReader.h"

#include "core/ByteOrder.h"
#include "pixels/PngChunks.h"
#include "pixels/PngResolution.h"
#include "platform/linux/ExifReader.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qiro {

bool pngDepthFitsColourType(int depth, int colourType) {
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    // Palette indexes have at most 8 bits, so 16 is refused here though grey allows it.
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

namespace {

// Header reading never reads more than this many bytes of a file in total, nor walks more than this many PNG or
// WebP chunks: a crafted file cannot make it read or loop for long. A JPEG's segments have no count of their
// own: libjpeg reads any number of them before the frame header, and each costs at least 2 bytes of the read
// budget, which bounds the walk.
constexpr uint64_t kReadBudget = 1u << 20;
constexpr int kMaxChunks = 4096;
// An EXIF block larger than this is not read (a JPEG APP1 segment cannot exceed 64 KiB anyway).
constexpr uint32_t kMaxExifBytes = 1u << 16;

// Reads through a fixed byte budget.
class Reader {
public:
    explicit Reader(ImageByteSource& source) : source_(source) {}
    uint64_t size() const { return source_.size(); }
    bool read(uint64_t offset, void* out, size_t count) {
        // Checked before subtracting, so the unsigned budget cannot wrap. A refused request costs
        // nothing, but one the source then fails is still charged.
        if (count > budget_) return false;
        budget_ -= count;
        return source_.readAt(offset, out, count);
    }
    std::optional<std::string> block(uint64_t offset, uint32_t count) {
        // The length comes from the file, so it is checked before the buffer is allocated.
        if (count > kMaxExifBytes) return std::nullopt;
        std::string data(count, '\0');
        if (!read(offset, data.data(), count)) return std::nullopt;
        return data;
    }

private:
    // Held by reference: the source must outlive the Reader.
    ImageByteSource& source_;
    uint64_t budget_ = kReadBudget;
};

ImageProperties kind(const char* type, const char* mime) {
    ImageProperties p;
    p.typeIdentifier = type;
    p.mime = mime;
    return p;
}

// Orientation is taken whenever the block has one. Resolution is filled in only on request and
// only while both axes are unset, so values found earlier win. A block that does not parse changes
// nothing.
void applyExif(ImageProperties& p, std::string_view block, bool resolutionToo) {
    const auto tags = readExifTags(block);
    if (!tags) return;
    if (tags->orientation) p.orientation = tags->orientation;
    if (resolutionToo && !p.dpiWidth && !p.dpiHeight) {
        p.dpiWidth = tags->dpiWidth();
        p.dpiHeight = tags->dpiHeight();
    }
}

// Dimensions end up in an int, so larger values must be refused before the casts.
bool validDimension(uint64_t v) { return v > 0 && v <= INT_MAX; }

std::optional<ImageProperties> readPng(Reader& in) {
    // Signature, then IHDR: length, type, 13 bytes of data, CRC.
    uint8_t head[33];
    if (!in.read(0, head, sizeof head)) return std::nullopt;
    if (readBigEndian32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
    // The CRC covers the type and the data: 4 + 13 = 17 bytes from offset 12, which puts the
    // stored value at 12 + 17 = 29.
    if (pngCrc(0, std::string_view(reinterpret_cast<const char*>(head + 12), 17)) != readBigEndian32(head + 29)) {
        return std::nullopt;
    }
    const uint32_t width = readBigEndian32(head + 16), height = readBigEndian32(head + 20);
    const uint8_t depth = head[24], colour = head[25];
    if (!validDimension(width) || !validDimension(height)) return std::nullopt;
    if (!pngDepthFitsColourType(depth, colour)) return std::nullopt;

    ImageProperties p = kind("public.png", "image/png");
    p.width = static_cast<int>(width);
    p.height = static_cast<int>(height);

    // Ancillary chunks before the image data: pHYs and eXIf.
    PngChunkReader chunks(
        in.size(), [&in](uint64_t offset, void* out, size_t count) { return in.read(offset, out, count); },
        sizeof head);
    for (int i = 0; i < kMaxChunks; ++i) {
        const auto chunk = chunks.next();
        // Running out of readable chunks is no error: the size is already known, and only the
        // optional fields stay unset.
        if (!chunk || chunk->type() == "IDAT" || chunk->type() == "IEND") break;
        if (chunk->type() == "pHYs" && chunk->length == 9) {
            char phys[9];
            if (!in.read(chunk->dataOffset, phys, sizeof phys)) continue;
            if (const auto resolution = readPngResolution(std::string_view(phys, sizeof phys))) {
                p.dpiWidth = resolution->dotsPerInchX;
                p.dpiHeight = resolution->dotsPerInchY;
            }
        } else if (chunk->type() == "eXIf") {
            // Passing false takes only the orientation from EXIF; a PNG's resolution comes from
            // pHYs alone.
            if (auto block = in.block(chunk->dataOffset, chunk->length)) applyExif(p, *block, false);
        }
    }
    return p;
}

bool isStartOfFrame(uint8_t marker) {
    // The three exceptions lie inside the range but are no frame headers: C4 defines Huffman
    // tables, C8 is reserved and CC sets arithmetic coding conditions.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the segments up to the first frame header, which holds the size. JFIF and EXIF data met on
// the way are kept aside and applied there; if the walk fails before that point, they are dropped
// and nothing is returned.
std::optional<ImageProperties> readJpeg(Reader& in) {
    ImageProperties p = kind("public.jpeg", "image/jpeg");
    std::optional<double> jfifX, jfifY;
    std::optional<std::string> exif;
    // Skips the two-byte start-of-image marker.
    uint64_t offset = 2;
    for (;;) {
        uint8_t byte;
        if (!in.read(offset, &byte, 1) || byte != 0xFF) return std::nullopt;
        // Fill bytes may precede a marker.
        uint8_t marker = 0xFF;
        int fill = 0;
        while (marker == 0xFF) {
            // Leaves offset on the marker byte. For FF FF E0 starting at 2, the loop reads 3 and
            // 4, and the increment below moves to 5, where the length begins. The cap of 64 keeps
            // a long run of FF from using up the budget one byte at a time.
            if (++fill > 64 || !in.read(++offset, &marker, 1)) return std::nullopt;
        }
        ++offset;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        // End of image, start of scan, a second start of image or a stuffed zero: none may come
        // before the frame header, so there is no size to find.
        if (marker == 0xD9 || marker == 0xDA || marker == 0xD8 || marker == 0x00) return std::nullopt;
        uint8_t lengthBytes[2];
        if (!in.read(offset, lengthBytes, 2)) return std::nullopt;
        const uint16_t length = readBigEndian16(lengthBytes);
        // The length counts its own two bytes; a smaller value would make the subtraction below
        // wrap.
        if (length < 2) return std::nullopt;
        const uint64_t data = offset + 2;
        const uint16_t dataLength = static_cast<uint16_t>(length - 2);
        if (isStartOfFrame(marker)) {
            uint8_t frame[6];
            // Layout: precision at 0, height at 1, width at 3, component count at 5. Height comes
            // before width.
            if (dataLength < 6 || !in.read(data, frame, sizeof frame)) return std::nullopt;
            const uint16_t height = readBigEndian16(frame + 1), width = readBigEndian16(frame + 3);
            if (width == 0 || height == 0 || frame[5] == 0) return std::nullopt;
            p.width = width;
            p.height = height;
            // Set before EXIF is applied, so that applyExif finds the resolution present and keeps
            // the JFIF values.
            if (jfifX && jfifY) {
                p.dpiWidth = jfifX;
                p.dpiHeight = jfifY;
            }
            if (exif) applyExif(p, *exif, true);
            return p;
        }
        // A segment without a usable density leaves jfifX unset, so a later one may still supply
        // it.
        if (marker == 0xE0 && dataLength >= 12 && !jfifX) {
            uint8_t app[12];
            if (in.read(data, app, sizeof app) && std::memcmp(app, "JFIF\0", 5) == 0) {
                const uint8_t units = app[7];
                const uint16_t x = readBigEndian16(app + 8), y = readBigEndian16(app + 10);
                // With units 0 the two numbers give only an aspect ratio, so they are ignored.
                if (x > 0 && y > 0 && (units == 1 || units == 2)) {
                    // Units 2 means dots per centimetre: 118 becomes 118 * 2.54 = 299.72 dpi.
                    const double factor = units == 1 ? 1.0 : 2.54;
                    jfifX = x * factor;
                    jfifY = y * factor;
                }
            }
        } else if (marker == 0xE1 && dataLength >= 6 && !exif) {
            uint8_t id[6];
            // The block keeps its "Exif" prefix. A segment holds at most 65533 data bytes, under
            // kMaxExifBytes, so block() can fail here only through the budget or the source.
            if (in.read(data, id, sizeof id) && std::memcmp(id, "Exif\0\0", 6) == 0) exif = in.block(data, dataLength);
        }
        // The next marker follows the data directly: a length of 16 at offset 4 gives data 6 and
        // dataLength 14, so the walk goes on at 20.
        offset = data + dataLength;
    }
}

std::optional<ImageProperties> readGif(Reader& in) {
    uint8_t head[13];
    if (!in.read(0, head, sizeof head)) return std::nullopt;
    if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0) return std::nullopt;
    // This is the logical screen size, which single frames may not fill.
    const uint16_t width = readLittleEndian16(head + 6), height = readLittleEndian16(head + 8);
    if (width == 0 || height == 0) return std::nullopt;
    ImageProperties p = kind("com.compuserve.gif", "image/gif");
    p.width = width;
    p.height = height;
    return p;
}

std::optional<ImageProperties> readWebp(Reader& in) {
    // Covers the 12-byte RIFF header, the first chunk's 8-byte header and 10 bytes of its data,
    // where the size fields of all three variants lie.
    uint8_t head[30];
    if (!in.read(0, head, sizeof head)) return std::nullopt;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0) return std::nullopt;
    // The RIFF size leaves out its own first 8 bytes. Capping it at the real size stops a false
    // value from stretching the chunk walk.
    const uint64_t riffEnd = std::min<uint64_t>(in.size(), uint64_t{8} + readLittleEndian32(head + 4));
    const uint8_t* chunk = head + 12;
    const uint8_t* data = head + 20;
    ImageProperties p = kind("org.webmproject.webp", "image/webp");
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        // Frame tag (a key frame has bit 0 clear), start code, then 14-bit width and height.
        if ((data[0] & 1) != 0 || data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a) return std::nullopt;
        // The top two bits of each field are a scaling hint, so they are masked off.
        p.width = readLittleEndian16(data + 6) & 0x3fff;
        p.height = readLittleEndian16(data + 8) & 0x3fff;
    } else if (std::memcmp(chunk, "VP8L", 4) == 0) {
        if (data[0] != 0x2f) return std::nullopt;
        const uint32_t bits = readLittleEndian32(data + 1);
        // Both sizes are stored less one in 14 bits each, width lowest: a field of 0 means 1 pixel
        // and 0x3fff means 16384.
        p.width = static_cast<int>((bits & 0x3fff) + 1);
        p.height = static_cast<int>(((bits >> 14) & 0x3fff) + 1);
    } else if (std::memcmp(chunk, "VP8X", 4) == 0) {
        const uint8_t flags = data[0];
        // Also stored less one, in 24 bits, so the largest value is 16777216 and fits an int.
        p.width = static_cast<int>(readLittleEndian24(data + 4) + 1);
        p.height = static_cast<int>(readLittleEndian24(data + 7) + 1);
        if ((flags & 0x08) != 0) {  // an EXIF chunk follows
            // The walk starts over at the first chunk, VP8X itself, and steps past it by its size.
            uint64_t offset = 12;
            for (int i = 0; i < kMaxChunks && offset + 8 <= riffEnd; ++i) {
                uint8_t header[8];
                if (!in.read(offset, header, sizeof header)) break;
                const uint32_t size = readLittleEndian32(header + 4);
                if (std::memcmp(header, "EXIF", 4) == 0) {
                    if (auto block = in.block(offset + 8, size)) applyExif(p, *block, false);
                    break;
                }
                // Chunk data is padded to an even length: size 5 advances by 8 + 5 + 1 = 14. The
                // 64-bit sum keeps a size near 4 GiB from wrapping back to an earlier offset.
                offset += uint64_t{8} + size + (size & 1);
            }
        }
    } else {
        return std::nullopt;
    }
    // Each branch that gets here has set both values. Only the plain VP8 one can yield 0, as the
    // others add one.
    if (*p.width <= 0 || *p.height <= 0) return std::nullopt;
    return p;
}

std::optional<ImageProperties> readBmp(Reader& in) {
    // Byte 46 is the end of the vertical resolution field. A small bitmap may be shorter, so only
    // what exists is read; 26 bytes is the least, a 14-byte file header plus the 12-byte info
    // header.
    uint8_t head[46];
    const size_t available = static_cast<size_t>(std::min<uint64_t>(in.size(), sizeof head));
    if (available < 26 || !in.read(0, head, available)) return std::nullopt;
    if (head[0] != 'B' || head[1] != 'M') return std::nullopt;
    const uint32_t headerSize = readLittleEndian32(head + 14);
    int64_t width, height;
    ImageProperties p = kind("com.microsoft.bmp", "image/bmp");
    // The oldest header form stores 16-bit unsigned sizes; the later ones use signed 32-bit
    // fields.
    if (headerSize == 12) {
        width = readLittleEndian16(head + 18);
        height = readLittleEndian16(head + 20);
    } else if (headerSize >= 16 && headerSize <= 124) {
        width = static_cast<int32_t>(readLittleEndian32(head + 18));
        height = static_cast<int32_t>(readLittleEndian32(head + 22));
        // The negation is done in 64 bits, so -2147483648 becomes 2147483648 without overflow and
        // validDimension then refuses it.
        if (height < 0) height = -height;  // a top-down bitmap
        // Shorter headers end before the resolution fields at 38 and 42, where the bytes would
        // mean something else.
        if (headerSize >= 40) {
            if (available < 46) return std::nullopt;
            const auto x = static_cast<int32_t>(readLittleEndian32(head + 38)), y = static_cast<int32_t>(readLittleEndian32(head + 42));
            if (x > 0 && y > 0) {
                p.dpiWidth = dotsPerInchOfPixelsPerMetre(static_cast<uint32_t>(x));
                p.dpiHeight = dotsPerInchOfPixelsPerMetre(static_cast<uint32_t>(y));
            }
        }
    } else {
        return std::nullopt;
    }
    // Negative values are mapped to 0 and refused; a direct cast would turn them into huge
    // unsigned numbers.
    if (!validDimension(width > 0 ? static_cast<uint64_t>(width) : 0) ||
        !validDimension(height > 0 ? static_cast<uint64_t>(height) : 0)) {
        return std::nullopt;
    }
    p.width = static_cast<int>(width);
    p.height = static_cast<int>(height);
    return p;
}

std::optional<ImageProperties> readTiff(Reader& in) {
    // TIFF tags can lie anywhere in the file, so the tag reader gets random access, still charged
    // to the budget.
    const auto tags = readTiffTags([&in](uint64_t offset, void* out, size_t count) {
        return in.read(offset, out, count);
    });
    if (!tags || !tags->imageWidth || !tags->imageHeight) return std::nullopt;
    if (!validDimension(*tags->imageWidth) || !validDimension(*tags->imageHeight)) return std::nullopt;
    ImageProperties p = kind("public.tiff", "image/tiff");
    p.width = static_cast<int>(*tags->imageWidth);
    p.height = static_cast<int>(*tags->imageHeight);
    p.orientation = tags->orientation;
    p.dpiWidth = tags->dpiWidth();
    p.dpiHeight = tags->dpiHeight();
    return p;
}

}  // namespace

bool MemoryImageSource::readAt(uint64_t offset, void* out, size_t count) {
    // Comparing with the bytes left avoids offset + count, which could wrap for a huge offset and
    // pass the check.
    if (offset > data_.size() || count > data_.size() - offset) return false;
    // An empty view may have a null pointer, which memcpy must not get even for zero bytes.
    if (count > 0) std::memcpy(out, data_.data() + offset, count);
    return true;
}

std::unique_ptr<RegularFileSource> RegularFileSource::open(const std::filesystem::path& file) {
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; it is refused right after.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return nullptr;
    struct stat info {};
    // The check uses the open descriptor, not the path, so it holds for the very file that is read
    // later, even if the path is replaced.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return nullptr;
    // The size is fixed here: data appended later stays out of reach.
    return std::unique_ptr<RegularFileSource>(new RegularFileSource(std::move(fd), static_cast<uint64_t>(info.st_size)));
}

bool RegularFileSource::readAt(uint64_t offset, void* out, size_t count) {
    if (offset > size_ || count > size_ - offset) return false;
    auto* p = static_cast<char*>(out);
    while (count > 0) {
        // pread may deliver fewer bytes than asked, so the loop continues from where it stopped;
        // it leaves the descriptor's own position alone.
        const ssize_t n = ::pread(fd_.get(), p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early, for example because it was cut after opening. Part of
        // the buffer may already be filled, so callers must not use it after false.
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        count -= static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> RegularFileSource::readAll(uint64_t maxBytes) {
    // Checked before the string is allocated at full size.
    if (size_ > maxBytes) return std::nullopt;
    std::string data(static_cast<size_t>(size_), '\0');
    if (!readAt(0, data.data(), data.size())) return std::nullopt;
    return data;
}

std::optional<ImageProperties> readImageProperties(ImageByteSource& source) {
    uint8_t magic[12];
    // Tiny inputs may have fewer than 12 bytes; starts() compares against this count so it never
    // looks at unset bytes.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(source.size(), sizeof magic));
    // Read straight from the source, so the signature check does not draw on the parser's budget.
    if (count < 2 || !source.readAt(0, magic, count)) return std::nullopt;
    Reader in(source);
    const auto starts = [&](const char* text, size_t length) {
        return count >= length && std::memcmp(magic, text, length) == 0;
    };
    if (starts(kPngSignature.data(), kPngSignature.size())) return readPng(in);
    if (starts("\xff\xd8\xff", 3)) return readJpeg(in);
    if (starts("GIF8", 4)) return readGif(in);
    if (starts("RIFF", 4)) return readWebp(in);
    if (starts("BM", 2)) return readBmp(in);
    // The same number 42 in little-endian and big-endian order. The explicit length of 4 keeps the
    // NUL bytes in the comparison.
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return readTiff(in);
    return std::nullopt;
}

std::optional<ImageProperties> readImageProperties(std::string_view data) {
    // The source only views the caller's bytes, which must stay valid until this call returns.
    MemoryImageSource source(data);
    return readImageProperties(source);
}

}  // namespace qiro
