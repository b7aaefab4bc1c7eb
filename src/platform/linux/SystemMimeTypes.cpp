/*
 * Builds one map from lowercased extension to MIME type while constructing, and answers each
 * lookup from that map without reading the tables again.
 */
#include "platform/linux/SystemMimeTypes.h"

#include "core/Ascii.h"
#include "core/FileIO.h"

#include <sstream>

namespace qiro {

SystemMimeTypes::SystemMimeTypes(std::vector<std::filesystem::path> tables) {
    for (const auto& table : tables) {
        auto text = readWholeFile(table);
        // A table that cannot be read adds nothing and is no error.
        if (!text) continue;
        std::istringstream in(*text);
        std::string line;
        while (std::getline(in, line)) {
            if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
            std::istringstream words(line);
            std::string type, ext;
            // Blank lines and lines whose first word has no slash are skipped.
            if (!(words >> type) || type.find('/') == std::string::npos) continue;
            while (words >> ext) byExtension_.emplace(asciiLowercase(ext), type);
        }
    }
}

std::optional<std::string> SystemMimeTypes::preferredMimeType(const std::string& extension) const {
    if (extension.empty()) return std::nullopt;
    auto it = byExtension_.find(asciiLowercase(extension));
    if (it == byExtension_.end()) return std::nullopt;
    return it->second;
}

}  // namespace qiro
