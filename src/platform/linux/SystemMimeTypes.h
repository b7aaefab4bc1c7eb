#pragma once
#include "platform/MimeTypes.h"

#include <filesystem>
#include <map>
#include <vector>

namespace qiro {

// The mime.types tables of the system ("type ext ext ..." lines, "#" comments), read once at construction.
// The first table that names an extension wins; extensions match without regard to case.
class SystemMimeTypes final : public MimeTypes {
public:
    explicit SystemMimeTypes(std::vector<std::filesystem::path> tables = {"/etc/mime.types"});
    std::optional<std::string> preferredMimeType(const std::string& extension) const override;

private:
    std::map<std::string, std::string> byExtension_;
};

}  // namespace qiro
