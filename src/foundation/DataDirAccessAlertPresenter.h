#pragma once
// Logs every failed file operation inside the data folder and shows one warning alert per data folder and kind of
// operation at most every 8 s, offering to open the settings where the folder can be chosen again.
#include "core/Dispatch.h"
#include "foundation/DataDirAccessReporter.h"
#include "platform/Alert.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace qiro {

class DataDirAccessAlertPresenter final : public DataDirAccessReporter,
                                          public std::enable_shared_from_this<DataDirAccessAlertPresenter> {
public:
    using DataDirProvider = std::function<std::filesystem::path()>;
    using Translator = std::function<std::string(std::string_view key)>;

    // `translate` gives a key's text in the current language (the key itself when no language has one); alerts
    // are shown on `loop` (the process's main loop when null), whose monotonic clock drives the throttle.
    DataDirAccessAlertPresenter(DataDirProvider baseDataDir, std::shared_ptr<AlertPresenter> alerts,
                                Translator translate, MainLoop* loop = nullptr);

    static constexpr double throttleSeconds = 8;

    // Any thread: logs at once, then presents on the main loop.
    void reportAccessFailure(DataDirAccessOperation operation, const std::filesystem::path& file,
                             const Error& error) override;
    // Main thread: shows the alert unless one for the key was shown less than 8 s ago or is still open.
    void present(DataDirAccessOperation operation, const std::filesystem::path& file, const Error& error,
                 const std::string& throttleKey);

    // The data folder's path, "|", the operation's word.
    std::string throttleKey(DataDirAccessOperation operation) const;

    // The alert's texts, each the localized text or its English fallback.
    struct Texts {
        std::string title;
        std::string detail;
        std::string settingsButton;
    };
    Texts composeTexts(DataDirAccessOperation operation, const std::filesystem::path& file, const Error& error) const;

    // Fills "{0}", "{1}" and "{2}" in one pass, so a value holding a placeholder is kept as it is.
    static std::string fillPlaceholders(std::string_view text, const std::string& p0, const std::string& p1,
                                        const std::string& p2);

private:
    std::string localized(const std::string& key, const std::string& fallback) const;
    MainLoop& loop() const { return loop_ ? *loop_ : MainLoop::shared(); }

    DataDirProvider baseDataDir_;
    std::shared_ptr<AlertPresenter> alerts_;
    Translator translate_;
    MainLoop* loop_;
    // Main thread only.
    std::map<std::string, Duration> lastShownAtByKey_;
    std::set<std::string> open_;
};

}  // namespace qiro
