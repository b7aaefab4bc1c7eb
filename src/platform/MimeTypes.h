#pragma once
// The system's table of file-name extensions to MIME types.
#include <optional>
#include <string>

namespace qiro {

class MimeTypes {
public:
    virtual ~MimeTypes() = default;
    // The preferred MIME type for a path extension (without the dot, as written), or nothing when unknown.
    virtual std::optional<std::string> preferredMimeType(const std::string& extension) const = 0;
};

}  // namespace qiro
