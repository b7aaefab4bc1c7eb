#pragma once
// Process environment and the user's home, behind an interface so tests never touch the real ones.
#include <optional>
#include <string>

namespace qiro {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's raw bytes, or nothing when unset.
    virtual std::optional<std::string> get(const std::string& name) const = 0;
    // The user's home folder.
    virtual std::string homeDirectory() const = 0;
    // The system temporary folder ("/tmp" when TMPDIR is unset).
    virtual std::string temporaryDirectory() const = 0;
};

}  // namespace qiro
