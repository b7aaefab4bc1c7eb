/*
 * Links heap-allocated nodes two ways: an atomic stack that any thread pushes onto, and a plain
 * list that the consumer drains it into. push allocates the node, collectInto hands that same node
 * to the list, and whoever holds the list then owns it. The list has no locking of its own, so its
 * callers must serialise access.
 */
#include "core/TaskIntake.h"

#include <utility>

namespace qiro {

void TaskList::swap(TaskList& other) noexcept {
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    std::swap(size_, other.size_);
}

void TaskList::pushBack(TaskNode* node) {
    node->next = nullptr;
    if (tail_) {
        tail_->next = node;
    } else {
        head_ = node;
    }
    tail_ = node;
    ++size_;
}

TaskNode* TaskList::popFront() {
    TaskNode* node = head_;
    if (!node) return nullptr;
    head_ = node->next;
    // Without this, the next pushBack would link onto a node the caller already owns.
    if (!head_) tail_ = nullptr;
    --size_;
    node->next = nullptr;
    return node;
}

void TaskList::append(TaskList& other) {
    if (other.empty()) return;
    if (empty()) {
        swap(other);
        return;
    }
    tail_->next = other.head_;
    tail_ = other.tail_;
    size_ += other.size_;
    other.head_ = other.tail_ = nullptr;
    other.size_ = 0;
}

// With this = [3,4] and other = [1,2], append makes other [1,2,3,4] and empties this; the swap
// then trades the two.
void TaskList::prepend(TaskList& other) {
    other.append(*this);
    swap(other);
}

TaskList TaskList::takeFront(size_t count) {
    TaskList taken;
    if (count >= size_) {
        taken.swap(*this);
        return taken;
    }
    if (count == 0) return taken;
    // Here 0 < count < size_, so both parts keep at least one node and tail_ stays valid for the
    // remainder.
    TaskNode* last = head_;
    for (size_t i = 1; i < count; ++i) last = last->next;
    taken.head_ = head_;
    taken.tail_ = last;
    taken.size_ = count;
    head_ = last->next;
    last->next = nullptr;
    size_ -= count;
    return taken;
}

void TaskList::clear() {
    while (TaskNode* node = popFront()) delete node;
}

// Tasks never collected are deleted with `rest`, without being run.
TaskIntake::~TaskIntake() {
    TaskList rest;
    collectInto(rest);
}

bool TaskIntake::push(Task task) {
    auto* node = new TaskNode{std::move(task), nullptr};
    TaskNode* top = top_.load(std::memory_order_relaxed);
    // A failed exchange reloads `top`, so the link is set again on each try. The release order
    // publishes the node's contents to the acquire in collectInto.
    do {
        node->next = top;
    } while (!top_.compare_exchange_weak(top, node, std::memory_order_release, std::memory_order_relaxed));
    return top == nullptr;
}

void TaskIntake::collectInto(TaskList& list) {
    TaskNode* node = top_.exchange(nullptr, std::memory_order_acquire);
    // Reverse the stack into push order.
    TaskNode* ordered = nullptr;
    while (node) {
        TaskNode* next = node->next;
        node->next = ordered;
        ordered = node;
        node = next;
    }
    while (ordered) {
        TaskNode* next = ordered->next;
        list.pushBack(ordered);
        ordered = next;
    }
}

}  // namespace qiro
