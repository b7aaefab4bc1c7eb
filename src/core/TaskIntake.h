#pragma once
// The main loop's queue of posted tasks in two halves: a lock-free intake any thread pushes onto with one
// compare-exchange (no lock, so posting threads never wait on the loop), and a FIFO list of the same nodes that the
// loop moves them into, oldest first, under its own lock.
#include "core/Executor.h"

#include <atomic>
#include <cstddef>

namespace qiro {

struct TaskNode {
    Task task;
    TaskNode* next = nullptr;
};

// A singly linked FIFO that owns its nodes; splicing and taking whole runs cost no copies of the tasks.
class TaskList {
public:
    TaskList() = default;
    ~TaskList() { clear(); }
    TaskList(TaskList&& other) noexcept { swap(other); }
    TaskList& operator=(TaskList&& other) noexcept {
        TaskList old(std::move(*this));
        swap(other);
        return *this;
    }
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;

    bool empty() const { return head_ == nullptr; }
    size_t size() const { return size_; }
    void swap(TaskList& other) noexcept;
    void pushBack(TaskNode* node);
    // The first node, unlinked and owned by the caller; null when empty.
    TaskNode* popFront();
    // Moves every node of `other` to the back (append) or the front (prepend), keeping their order.
    void append(TaskList& other);
    void prepend(TaskList& other);
    // The first `count` nodes (all when fewer) as a list of their own.
    TaskList takeFront(size_t count);
    void clear();

private:
    TaskNode* head_ = nullptr;
    TaskNode* tail_ = nullptr;
    size_t size_ = 0;
};

class TaskIntake {
public:
    TaskIntake() = default;
    ~TaskIntake();
    TaskIntake(const TaskIntake&) = delete;
    TaskIntake& operator=(const TaskIntake&) = delete;

    // Any thread. True when the intake was empty before this push (the consumer may need waking).
    bool push(Task task);
    // The consumer, one thread at a time: moves every pushed task to the back of `list`, in push order.
    void collectInto(TaskList& list);

private:
    // Newest first; the consumer takes the whole stack and reverses it.
    std::atomic<TaskNode*> top_{nullptr};
};

}  // namespace qiro
