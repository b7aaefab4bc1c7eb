#pragma once
// The installation's anonymous client id: made once per base folder as a lower-case UUID, kept in "_qo_client_id"
// (the id and "\n") and served from memory after the first read.
#include "core/SharedInstance.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

class HollwickClientIdentity : public SharedInstance<HollwickClientIdentity> {
public:
    // The largest client-id file read; a longer one counts as invalid.
    static constexpr size_t kFileLimit = 4096;

    // `clientIdFileProvider` is asked for the file at each read.
    explicit HollwickClientIdentity(std::function<std::filesystem::path()> clientIdFileProvider);

    // The id, read from the file or made and stored there on first need. Any thread; concurrent first uses agree.
    std::string clientId();

    // 10 to 64 characters, each an ASCII letter, digit, "_" or "-".
    static bool isValidClientId(std::string_view text);
    // The id a file's text holds: the text trimmed of white space at both ends, when valid.
    static std::optional<std::string> clientIdFromFileText(std::string_view text);

private:
    // The file's text when it is a regular file of at most kFileLimit bytes; anything else (a FIFO, a folder, a
    // link, a device) is not opened for reading and counts as invalid.
    std::optional<std::string> readFile(const std::filesystem::path& file) const;

    std::function<std::filesystem::path()> clientIdFileProvider_;
    std::mutex lock_;
    std::optional<std::string> cached_;
};

}  // namespace qiro
