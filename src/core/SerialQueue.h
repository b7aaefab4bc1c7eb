#pragma once
// A queue that runs its items one at a time, in order.
#include "core/DispatchQueue.h"

namespace qiro {

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label) : DispatchQueue(std::move(label), Kind::Serial) {}
};

}  // namespace qiro
