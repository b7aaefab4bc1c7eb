#pragma once
// A queue whose plain items run together and whose barrier items run alone (reads and writes of shared state).
#include "core/DispatchQueue.h"

namespace qiro {

class ConcurrentQueue final : public DispatchQueue {
public:
    explicit ConcurrentQueue(std::string label) : DispatchQueue(std::move(label), Kind::Concurrent) {}
};

}  // namespace qiro
