/*
 * Finds or creates the id that names this installation. A request takes the lock, tries the copy
 * in memory, then the file, and last makes a new UUID that it tries to write back. The lock is
 * held across the file work, so threads that ask together at first use wait for one result and get
 * the same id.
 */
#include "update/HollwickClientIdentity.h"

#include "core/Ascii.h"
#include "core/FileDescriptor.h"
#include "core/FileIO.h"
#include "core/Uuid.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace qiro {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

HollwickClientIdentity::HollwickClientIdentity(std::function<std::filesystem::path()> clientIdFileProvider)
    : clientIdFileProvider_(std::move(clientIdFileProvider)) {}

bool HollwickClientIdentity::isValidClientId(std::string_view text) {
    if (text.size() < 10 || text.size() > 64) return false;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed; they then
        // fail the checks as non-ASCII.
        const auto u = static_cast<unsigned char>(c);
        if (!isAsciiLetter(u) && !isAsciiDigit(u) && c != '_' && c != '-') return false;
    }
    return true;
}

std::optional<std::string> HollwickClientIdentity::clientIdFromFileText(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    // Only the ends were trimmed: "abcdefghij\n" gives a valid id of 10 characters, while a space
    // left inside makes the whole text invalid.
    if (!isValidClientId(text)) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> HollwickClientIdentity::readFile(const std::filesystem::path& file) const {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOFOLLOW: a link is not followed.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat info {};
    // Checked on the open descriptor, so the file examined is the very one read below, even if the
    // path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(kFileLimit)) {
        return std::nullopt;
    }
    return readToEnd(fd.get(), nullptr, kFileLimit);
}

std::string HollwickClientIdentity::clientId() {
    std::lock_guard guard(lock_);
    if (cached_ && isValidClientId(*cached_)) return *cached_;
    const std::filesystem::path file = clientIdFileProvider_();
    if (const auto text = readFile(file)) {
        if (auto id = clientIdFromFileText(*text)) {
            cached_ = std::move(id);
            return *cached_;
        }
    }
    // A UUID's text is 36 hex digits and hyphens, so it passes isValidClientId when it is read
    // back.
    std::string id = asciiLowercase(makeUuid());
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    try {
        writeFileAtomically(file, id + "\n");
    } catch (const std::exception&) {
        // Not stored: the id serves this process only and the next one makes another.
    }
    // Cached even when the write failed, so later calls in this process keep getting the same id.
    cached_ = id;
    return id;
}

}  // namespace qiro
