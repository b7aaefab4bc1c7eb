/*
 * Supplies environment variables and user folders from values held in memory, so nothing is read
 * from the real process or account. Variables can change at any time under a mutex, while the
 * folders are plain public fields to be set before use.
 */
#pragma once
#include "platform/Environment.h"
#include "platform/UserFolders.h"

#include <map>
#include <mutex>

namespace qiro {

// An environment of scripted variables and a home folder of the test's choosing.
class HeadlessEnvironment final : public Environment {
public:
    explicit HeadlessEnvironment(std::string home = "/nonexistent-home", std::string tmp = "/tmp")
        : home_(std::move(home)), tmp_(std::move(tmp)) {}
    std::optional<std::string> get(const std::string& name) const override {
        std::lock_guard lock(mutex_);
        auto it = vars_.find(name);
        // A variable set to an empty string is still found and returned as such; only a missing
        // one gives nullopt.
        if (it == vars_.end()) return std::nullopt;
        return it->second;
    }
    std::string homeDirectory() const override { return home_; }
    std::string temporaryDirectory() const override { return tmp_; }
    void set(const std::string& name, const std::string& value) {
        std::lock_guard lock(mutex_);
        vars_[name] = value;
    }
    void unset(const std::string& name) {
        std::lock_guard lock(mutex_);
        vars_.erase(name);
    }

private:
    // Written only by the constructor, which is why the getters read them without the lock.
    std::string home_, tmp_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> vars_;
};

// Folders fixed by the test.
class HeadlessUserFolders final : public UserFolders {
public:
    // Each starts empty, so a folder the test has not set is reported as unavailable.
    std::optional<std::filesystem::path> appSupport, downloadsFolder, desktopFolder, picturesFolder;
    // Independent of the home given to HeadlessEnvironment; a test that needs the two to agree
    // must set both.
    std::filesystem::path homeFolder = "/nonexistent-home";
    std::optional<std::filesystem::path> applicationSupport() const override { return appSupport; }
    std::optional<std::filesystem::path> downloads() const override { return downloadsFolder; }
    std::optional<std::filesystem::path> desktop() const override { return desktopFolder; }
    std::optional<std::filesystem::path> pictures() const override { return picturesFolder; }
    std::filesystem::path home() const override { return homeFolder; }
};

}  // namespace qiro
