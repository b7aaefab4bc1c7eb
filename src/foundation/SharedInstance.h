#pragma once
// The slot behind a service's process-wide instance (`X::shared()`): the composition root or a test installs it.
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qiro {

template <class T>
class SharedInstance {
public:
    using Factory = std::function<std::shared_ptr<T>()>;

    // `fallback`, when given, builds the instance on first use when nothing was installed.
    explicit SharedInstance(const char* typeName, Factory fallback = nullptr)
        : typeName_(typeName), fallback_(std::move(fallback)) {}

    // The installed instance. Throws std::logic_error when none is installed and there is no fallback, so a
    // forgotten installation never silently reaches the real platform.
    T& get() { return *getPointer(); }
    std::shared_ptr<T> getPointer() {
        std::lock_guard lock(mutex_);
        if (!current_) {
            if (!fallback_) throw std::logic_error(std::string(typeName_) + "::shared() used before it was installed");
            current_ = fallback_();
            retired_.push_back(current_);
        }
        return current_;
    }

    std::shared_ptr<T> pointer() {
        std::lock_guard lock(mutex_);
        return current_;
    }

    // Installs `instance` (or clears the slot) and returns the previous one. Every instance ever installed stays
    // alive until exit, so references handed out by get() never dangle while another thread still uses them.
    std::shared_ptr<T> install(std::shared_ptr<T> instance) {
        std::lock_guard lock(mutex_);
        auto previous = std::move(current_);
        current_ = std::move(instance);
        if (current_) retired_.push_back(current_);
        return previous;
    }

private:
    const char* typeName_;
    Factory fallback_;
    std::mutex mutex_;
    std::shared_ptr<T> current_;
    std::vector<std::shared_ptr<T>> retired_;
};

}  // namespace qiro
