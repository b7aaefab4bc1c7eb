#pragma once
// The application's named images and colours, and the system's symbol images.
#include <string>

namespace qiro {

class ImageCatalog {
public:
    virtual ~ImageCatalog() = default;
    virtual bool hasImage(const std::string& name) const = 0;
    virtual bool hasSymbol(const std::string& name) const = 0;
    virtual bool hasColor(const std::string& name) const = 0;
};

}  // namespace qiro
