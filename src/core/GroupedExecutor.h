#pragma once
// An executor that hands each task to another executor inside a dispatch group, so the group counts work from the
// moment it is handed over (a timer's target, say) until it has run.
#include "core/DispatchGroup.h"
#include "core/Executor.h"

namespace qiro {

class GroupedExecutor final : public Executor {
public:
    // Both must outlive the executor.
    GroupedExecutor(DispatchGroup& group, Executor& target) : group_(group), target_(target) {}
    void async(Task task) override { group_.async(target_, std::move(task)); }

private:
    DispatchGroup& group_;
    Executor& target_;
};

}  // namespace qiro
