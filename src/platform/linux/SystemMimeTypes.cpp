#include "platform/linux/SystemMimeTypes.h"

#include "core/FileIO.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace qiro {

namespace {
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
}  // namespace

SystemMimeTypes::SystemMimeTypes(std::vector<std::filesystem::path> tables) {
    for (const auto& table : tables) {
        auto text = readWholeFile(table);
        if (!text) continue;
        std::istringstream in(*text);
        std::string line;
        while (std::getline(in, line)) {
            if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
            std::istringstream words(line);
            std::string type, ext;
            if (!(words >> type) || type.find('/') == std::string::npos) continue;
            while (words >> ext) byExtension_.emplace(lower(ext), type);
        }
    }
}

std::optional<std::string> SystemMimeTypes::preferredMimeType(const std::string& extension) const {
    if (extension.empty()) return std::nullopt;
    auto it = byExtension_.find(lower(extension));
    if (it == byExtension_.end()) return std::nullopt;
    return it->second;
}

}  // namespace qiro
