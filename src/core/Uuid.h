#pragma once
#include <cstdint>
#include <string>

namespace qiro {

// A random (version 4) UUID in upper-case text, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string makeUuid();

// Uniform random integer in [0, bound) from a per-thread generator seeded from the system.
uint64_t randomBelow(uint64_t bound);

}  // namespace qiro
