#pragma once
// The application's launch-at-login item.
namespace qiro {

class LoginItem {
public:
    virtual ~LoginItem() = default;
    // Whether the application starts when the user logs in. Any thread.
    virtual bool isEnabled() const = 0;
    // Adds or removes the item. Throws ErrorException when the system refuses. Any thread.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

}  // namespace qiro
