/*
 * Logs a failure on the reporting thread, then hands it to the main loop, where the last showing
 * time and the set of open alerts decide whether a warning appears. Those two containers have no
 * lock and rely on being touched on the main loop alone. The object must be owned by a shared_ptr:
 * the queued work and the alert's answer reach it through weak_from_this, and without an owner
 * nothing is presented.
 */
#include "foundation/DataDirAccessAlertPresenter.h"

#include "foundation/AppCoordinatorAccess.h"
#include "foundation/Logger.h"

namespace qiro {

DataDirAccessAlertPresenter::DataDirAccessAlertPresenter(DataDirProvider baseDataDir,
                                                         std::shared_ptr<AlertPresenter> alerts, Translator translate,
                                                         MainLoop* loop)
    : baseDataDir_(std::move(baseDataDir)), alerts_(std::move(alerts)), translate_(std::move(translate)), loop_(loop) {}

// For the folder "/d/Qiro.data" and a write this gives "/d/Qiro.data|write", so a failed read
// there, or a write in another folder, is throttled separately. Without a provider the folder part
// is empty.
std::string DataDirAccessAlertPresenter::throttleKey(DataDirAccessOperation operation) const {
    const std::string dir = baseDataDir_ ? baseDataDir_().string() : std::string();
    return dir + "|" + dataDirAccessOperationWord(operation);
}

void DataDirAccessAlertPresenter::reportAccessFailure(DataDirAccessOperation operation,
                                                      const std::filesystem::path& file, const Error& error) {
    logWarn("DataDirAccess", std::string(dataDirAccessOperationWord(operation)) + " failed path=" + file.string() +
                                 ": " + error.description);
    // Taken before the hop to the main loop, so the failure counts against the folder in use when
    // it was reported, even if the setting changes meanwhile. The provider therefore runs on the
    // reporting thread.
    const std::string key = throttleKey(operation);
    std::weak_ptr<DataDirAccessAlertPresenter> weak = weak_from_this();
    loop().async([weak, operation, file, error, key] {
        if (auto self = weak.lock()) self->present(operation, file, error, key);
    });
}

void DataDirAccessAlertPresenter::present(DataDirAccessOperation operation, const std::filesystem::path& file,
                                          const Error& error, const std::string& key) {
    // An alert still on screen for this folder and operation is enough; nothing stacks on it.
    if (open_.count(key)) return;
    const Duration now = loop().now();
    // With an alert shown at 100 s, a failure at 107 s is dropped and one at 108 s passes. A
    // dropped failure leaves the stored time alone, so steady failures cannot keep pushing the
    // next alert back.
    if (auto it = lastShownAtByKey_.find(key); it != lastShownAtByKey_.end() && now - it->second < seconds(throttleSeconds)) {
        return;
    }
    lastShownAtByKey_[key] = now;
    if (!alerts_) return;
    const Texts texts = composeTexts(operation, file, error);
    AlertRequest request;
    request.style = AlertStyle::warning;
    request.messageText = texts.title;
    request.informativeText = texts.detail;
    request.buttons = {"OK", texts.settingsButton};
    // Marked open before presenting, so an answer that arrives during the call finds the key to
    // erase. Marked afterwards, the key would stay and block later alerts for it.
    open_.insert(key);
    std::weak_ptr<DataDirAccessAlertPresenter> weak = weak_from_this();
    alerts_->present(request, [weak, key](int button) {
        if (auto self = weak.lock()) self->open_.erase(key);
        // Button 1 is the second entry of request.buttons, the settings button. It works even when
        // the presenter is already gone, since only the erase needs it.
        if (button != 1) return;
        AppCoordinatorAccess::shared().showSettings();
    });
}

std::string DataDirAccessAlertPresenter::localized(const std::string& key, const std::string& fallback) const {
    if (!translate_) return fallback;
    std::string text = translate_(key);
    // The translator answers an unknown key with the key itself, so equality means there is no
    // text.
    return text == key ? fallback : text;
}

DataDirAccessAlertPresenter::Texts DataDirAccessAlertPresenter::composeTexts(DataDirAccessOperation operation,
                                                                             const std::filesystem::path& file,
                                                                             const Error& error) const {
    const std::string word = dataDirAccessOperationWord(operation);
    Texts texts;
    texts.title = localized("data_dir_access_error_title", "Data directory unavailable");
    const std::string operationName = localized("data_dir_access_" + word, word);
    std::string templ = localized(
        "data_dir_access_error_detail",
        "Qiro cannot access the current data directory. It may have been deleted, replaced by a file with the same "
        "name, or lost read/write permission. Please choose the data directory again in Settings.\\n\\nOperation: "
        "{0}\\nPath: {1}\\nError: {2}");
    // The texts carry a line break as the two characters backslash and "n". They are turned into
    // real breaks before the values go in, so a path that contains the same two characters is
    // shown unchanged.
    std::string withBreaks;
    for (size_t i = 0; i < templ.size(); ++i) {
        if (templ[i] == '\\' && i + 1 < templ.size() && templ[i + 1] == 'n') {
            withBreaks.push_back('\n');
            ++i;
        } else {
            withBreaks.push_back(templ[i]);
        }
    }
    texts.detail = fillPlaceholders(withBreaks, operationName, file.string(), error.description);
    texts.settingsButton = localized("settings", "Settings");
    return texts;
}

std::string DataDirAccessAlertPresenter::fillPlaceholders(std::string_view text, const std::string& p0,
                                                          const std::string& p1, const std::string& p2) {
    std::string out;
    out.reserve(text.size() + p0.size() + p1.size() + p2.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only "{0}" to "{2}" match; "{3}", "{10}" or a brace too near the end is copied as plain
        // text. The skip of 2 plus the loop's own step passes the three characters.
        if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' && text[i + 1] >= '0' && text[i + 1] <= '2') {
            out += text[i + 1] == '0' ? p0 : text[i + 1] == '1' ? p1 : p2;
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace qiro
