/*
 * Admits queued items in FIFO order and either hands them to the shared worker pool or wakes the
 * blocked sync caller that will run its own item. Both enqueue and runSync push an Item and call
 * pump under mutex_. Each admitted item ends in finished, which frees its slot and pumps again, so
 * the queue advances without a thread of its own.
 */
#include "core/DispatchQueue.h"

#include "core/BackgroundWork.h"
#include "core/TaskFailure.h"
#include "core/WorkerPool.h"

namespace qiro {

namespace {
thread_local const DispatchQueue* tCurrentQueue = nullptr;

// Marks the calling thread as running `queue`'s item for the life of the guard.
class CurrentQueue {
public:
    explicit CurrentQueue(const DispatchQueue* queue) : previous_(tCurrentQueue) { tCurrentQueue = queue; }
    ~CurrentQueue() { tCurrentQueue = previous_; }
    CurrentQueue(const CurrentQueue&) = delete;
    CurrentQueue& operator=(const CurrentQueue&) = delete;

private:
    const DispatchQueue* previous_;
};
}  // namespace

// Held by both the waiting caller and the Item, since pump may still be notifying after the caller
// has woken and returned.
struct DispatchQueue::SyncGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool admitted = false;
};

DispatchQueue::DispatchQueue(std::string label, Kind kind) : label_(std::move(label)), kind_(kind) {}

DispatchQueue::~DispatchQueue() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return drained(); });
}

bool DispatchQueue::isCurrent() const { return tCurrentQueue == this; }

void DispatchQueue::enqueue(Task task, bool barrier) {
    // Balanced by the end call in the pool lambda; sync items are not counted here, as their
    // caller waits for them.
    BackgroundWork::begin();
    std::lock_guard lock(mutex_);
    items_.push_back(Item{std::move(task), barrier, nullptr});
    pump();
}

void DispatchQueue::runSync(const Task& task, bool barrier) {
    auto gate = std::make_shared<SyncGate>();
    {
        std::lock_guard lock(mutex_);
        items_.push_back(Item{nullptr, barrier, gate});
        pump();
    }
    {
        std::unique_lock lock(gate->mutex);
        gate->cv.wait(lock, [&] { return gate->admitted; });
    }
    // Declared before `current` and so destroyed after it: the thread stops counting as this
    // queue's before the next item is admitted, also when the task throws.
    struct Finish {
        DispatchQueue* queue;
        bool barrier;
        ~Finish() { queue->finished(barrier); }
    } finish{this, barrier};
    CurrentQueue current(this);
    task();
}

// Admits items from the front while the discipline allows; called with mutex_ held.
void DispatchQueue::pump() {
    while (!items_.empty() && !barrierRunning_) {
        Item& front = items_.front();
        if (front.barrier) {
            // With two plain items running, a barrier at the front stops the loop, and plain items
            // behind it wait too; the second finished call brings running_ to 0 and its pump
            // admits the barrier.
            if (running_ > 0) break;  // a barrier waits for the items before it to finish
            barrierRunning_ = true;
        } else {
            ++running_;
        }
        Item item = std::move(front);
        items_.pop_front();
        if (item.gate) {
            {
                std::lock_guard gl(item.gate->mutex);
                item.gate->admitted = true;
            }
            item.gate->cv.notify_one();
        } else {
            WorkerPool::process().submit(WorkerPool::Lane::Queue,
                                         [this, task = std::move(item.task), barrier = item.barrier]() mutable {
                                             {
                                                 CurrentQueue current(this);
                                                 runReportingFailure(label_, task);
                                                 // Destroys the captures while the item still counts
                                                 // as running, so the queue outlives them.
                                                 task = nullptr;
                                             }
                                             finished(barrier);
                                             BackgroundWork::end();
                                         });
        }
    }
}

void DispatchQueue::finished(bool barrier) {
    // Notified under the lock: once drained, the destructor may run as soon as this thread lets go of mutex_.
    std::lock_guard lock(mutex_);
    if (barrier) barrierRunning_ = false;
    else --running_;
    pump();
    if (drained()) drained_.notify_all();
}

}  // namespace qiro
