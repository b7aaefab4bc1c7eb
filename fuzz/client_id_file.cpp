// Feeds arbitrary file text to the client-id reader: an id it accepts is valid and appears in the text; then the
// same text as the client-id file gives that id, or a fresh one that replaces the file.
#include "core/FileIO.h"
#include "update/HollwickClientIdentity.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

// A private folder for the run's file, removed when the process ends.
struct ScratchFolder {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qiro-fuzz-client-id-" + std::to_string(::getpid()));
    ScratchFolder() { std::filesystem::create_directories(dir); }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

std::filesystem::path scratchFile() {
    static const ScratchFolder folder;
    return folder.dir / "_qo_client_id";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto id = qiro::HollwickClientIdentity::clientIdFromFileText(text);
    if (id && (!qiro::HollwickClientIdentity::isValidClientId(*id) || text.find(*id) == std::string_view::npos)) {
        __builtin_trap();
    }
    const auto file = scratchFile();
    qiro::writeWholeFile(file, text);
    qiro::HollwickClientIdentity identity([file] { return file; });
    const std::string served = identity.clientId();
    if (!qiro::HollwickClientIdentity::isValidClientId(served)) __builtin_trap();
    if (id && size <= qiro::HollwickClientIdentity::kFileLimit && served != *id) __builtin_trap();
    if (!(id && size <= qiro::HollwickClientIdentity::kFileLimit) && qiro::readWholeFile(file) != served + "\n") {
        __builtin_trap();
    }
    return 0;
}
