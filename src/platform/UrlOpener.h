#pragma once
// Hands an address to the system's default handler (browser, mail client).
#include <string>

namespace qiro {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Main thread. False when the system could not hand it over.
    virtual bool open(const std::string& url) = 0;
};

}  // namespace qiro
