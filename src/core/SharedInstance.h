#pragma once
// The one way a class offers a process-wide instance. A class derives from SharedInstance<T> (or
// SharedInstance<T, NullT>) and so exposes T::shared(), T::sharedIfInstalled() and T::setShared(). The composition
// root in src/app installs the instances of a run; a test installs its own. Nothing here ever builds an
// implementation: with nothing installed, shared() throws std::logic_error, or answers the module's own null object
// when the class names one (a default-constructible NullT derived from T that does nothing).
#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace qiro {

template <class T, class NullT = void>
class SharedInstance {
public:
    // The installed instance, else the null object, else throws std::logic_error. The reference stays valid for the
    // rest of the process even when another instance is installed later.
    static T& shared() {
        if (T* current = slot().current.load(std::memory_order_acquire)) return *current;
        if constexpr (std::is_void_v<NullT>) {
            throw std::logic_error(typeName() + "::shared() used before it was installed");
        } else {
            static_assert(std::is_base_of_v<T, NullT>, "the null object must be a T");
            // Never destroyed: threads still running at exit may log or report through it.
            static NullT* const null = new NullT();
            return *null;
        }
    }

    // The installed instance, or null when none is (the null object is never answered here).
    static std::shared_ptr<T> sharedIfInstalled() {
        Slot& s = slot();
        std::lock_guard lock(s.mutex);
        return s.owner;
    }

    // Installs `instance` (null clears the slot) and returns the previous one. Every instance ever installed stays
    // alive until exit, so references handed out by shared() never dangle while another thread still uses them.
    static std::shared_ptr<T> setShared(std::shared_ptr<T> instance) {
        Slot& s = slot();
        std::lock_guard lock(s.mutex);
        auto previous = std::move(s.owner);
        s.owner = std::move(instance);
        if (s.owner) s.installed.push_back(s.owner);
        s.current.store(s.owner.get(), std::memory_order_release);
        return previous;
    }

private:
    struct Slot {
        std::mutex mutex;
        std::shared_ptr<T> owner;
        std::vector<std::shared_ptr<T>> installed;
        std::atomic<T*> current{nullptr};  // read without the lock: shared() is on every log line
    };

    // One slot per T in the process; never destroyed, for the same reason as the null object.
    static Slot& slot() {
        static Slot* const s = new Slot();
        return *s;
    }

    static std::string typeName() {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
        std::string name = status == 0 && demangled ? demangled : typeid(T).name();
        std::free(demangled);
        if (name.rfind("qiro::", 0) == 0) name.erase(0, 6);
        return name;
    }
};

}  // namespace qiro
