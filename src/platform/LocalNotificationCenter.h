#pragma once
// The in-process notification centre: observers by name, called synchronously on the posting thread. It needs
// nothing of a window system, so the host uses it on every platform.
#include "platform/NotificationCenter.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qiro {

class LocalNotificationCenter final : public NotificationCenter {
public:
    void post(const std::string& name, const Json& userInfo) override;
    ObserverId addObserver(const std::string& name, Observer observer) override;
    void removeObserver(ObserverId id) override;

private:
    struct Entry {
        ObserverId id;
        std::string name;
        std::shared_ptr<Observer> observer;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    ObserverId nextId_ = 1;
};

// Records every notification of one name, for tests.
class NotificationRecorder {
public:
    NotificationRecorder(NotificationCenter& center, const std::string& name) : center_(center) {
        id_ = center_.addObserver(name, [this](const std::string&, const Json& info) {
            std::lock_guard lock(mutex_);
            received_.push_back(info);
        });
    }
    ~NotificationRecorder() { center_.removeObserver(id_); }
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;
    std::vector<Json> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    NotificationCenter& center_;
    NotificationCenter::ObserverId id_ = 0;
    mutable std::mutex mutex_;
    std::vector<Json> received_;
};

}  // namespace qiro
