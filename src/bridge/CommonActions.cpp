/*
 * Answers the page's questions about folder paths, runs the file chooser and switches launch at
 * login. Four of the five handlers finish on the calling thread; selectPathFromDisk reads its
 * options there, then posts to the main loop and replies from the chooser's completion. It shares
 * one setting with setLastDirPath, the last folder used, which becomes the next chooser's start
 * folder when the page names none. Paths in answers pass through plainPath or optionalPath, so a
 * page sees no trailing slash and gets an empty string for a folder that is not there.
 */
#include "bridge/CommonActions.h"

#include "bridge/ActionArgs.h"
#include "core/Dispatch.h"
#include "core/Error.h"
#include "foundation/BookmarkService.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/FolderChooser.h"
#include "platform/LoginItem.h"
#include "platform/UserFolders.h"

namespace qiro::CommonActions {

namespace {

using Services = std::shared_ptr<const CommonActionServices>;

constexpr const char* kLastDirPathKey = "last_dir_path";

// Stops at one character so the root stays "/": "/a/b//" becomes "/a/b", while "/" and an empty
// path come back unchanged.
std::string plainPath(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string optionalPath(const std::optional<std::filesystem::path>& path) {
    return path ? plainPath(*path) : std::string();
}

// Tests ASCII ranges directly, so the result does not depend on the locale. A dot or "*" fails,
// which rules out ".png", "tar.gz" and "*".
bool isExtensionCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '_';
}

struct ChooserRequest {
    bool folderMode = false;
    bool saveAuth = false;
    OpenPanelOptions panel;
};

// Never fails on odd input: a first argument that is not an object reads as an empty one, and an
// option of the wrong type counts as absent.
ChooserRequest readChooserOptions(const Json& json, const SettingsService& settings) {
    ChooserRequest request;
    const Json* options = ActionArgs(json).object(0);
    static const Json empty = Json::object();
    const Json& o = options ? *options : empty;
    auto stringOption = [&o](const char* key) -> std::optional<std::string> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // Only the exact string "dir" asks for folders; a missing or different openType chooses files.
    request.folderMode = stringOption("openType") == "dir";
    if (auto it = o.find("saveAuth"); it != o.end()) request.saveAuth = ActionArgs::asBool(*it).value_or(false);
    request.panel.canChooseFiles = !request.folderMode;
    request.panel.canChooseDirectories = request.folderMode;
    request.panel.allowsMultipleSelection = false;
    request.panel.title = stringOption("title").value_or("");
    // The page's defaultPath wins over the remembered folder. An empty string in either counts as
    // absent, and with neither the panel keeps its default directory.
    if (auto start = stringOption("defaultPath"); start && !start->empty()) {
        request.panel.directory = *start;
    } else if (auto last = settings.get(kLastDirPathKey); last && last->is_string() && !last->get<std::string>().empty()) {
        request.panel.directory = last->get<std::string>();
    }
    if (auto it = o.find("filters"); it != o.end()) request.panel.allowedExtensions = filterExtensions(*it);
    return request;
}

}  // namespace

std::string pathFor(const CommonActionServices& s, const std::string& name) {
    if (name == "userData") return plainPath(s.paths->userDataDir());
    if (name == "tmp" || name == "temp") return plainPath(s.paths->tmpDir());
    if (name == "settings") return plainPath(s.paths->settingsStoreDir() / "settings.json");
    if (name == "captures" || name == "presets" || name == "backgrounds") {
        return plainPath(s.paths->baseDataDir() / name);
    }
    if (name == "downloads") return optionalPath(s.userFolders->downloads());
    if (name == "home") return plainPath(s.userFolders->home());
    if (name == "desktop") return optionalPath(s.userFolders->desktop());
    if (name == "pictures") return optionalPath(s.userFolders->pictures());
    return {};
}

std::vector<std::string> filterExtensions(const Json& filters) {
    std::vector<std::string> out;
    if (!filters.is_array()) return out;
    for (const auto& filter : filters) {
        if (!filter.is_object()) continue;
        auto it = filter.find("extensions");
        if (it == filter.end()) continue;
        auto extensions = ActionArgs::asStrings(*it);
        if (!extensions) continue;
        // Case is folded while checking, and one bad character drops the whole extension: ["PNG",
        // "*", "tar.gz"] gives just "png". Duplicates are kept.
        for (auto& extension : *extensions) {
            if (extension.empty()) continue;
            bool usable = true;
            for (char& c : extension) {
                if (!isExtensionCharacter(c)) usable = false;
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            if (usable) out.push_back(std::move(extension));
        }
    }
    return out;
}

void registerActions(ActionRouter& router, Services s) {
    router.registerHandler("getPath", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        return Json(pathFor(*s, ActionArgs(json).requireString(0, "getPath requires (name)")));
    });
    router.registerAsyncHandler("selectPathFromDisk", [s](const ActionContext&, const Json& json, ActionReply reply) {
        // The options are copied into the request before posting, because `json` is only a
        // reference and the posted work may run after this call has returned.
        ChooserRequest request = readChooserOptions(json, *s->settings);
        s->loop->async([s, request = std::move(request), reply] {
            if (!s->chooser) return reply.resolve();
            // The completion holds only what it uses: a chooser that keeps it must not keep the services alive.
            auto completion = [settings = s->settings, bookmarks = s->bookmarks, request,
                               reply](std::vector<std::filesystem::path> chosen) {
                // An empty choice is a cancel: the page gets an answer without a value, and
                // neither the bookmark nor the last folder changes.
                if (chosen.empty() || chosen.front().empty()) return reply.resolve();
                const std::filesystem::path item = chosen.front();
                if (request.saveAuth) bookmarks->saveBookmark(item);
                // Remembers the parent, in folder mode too. The inner plainPath matters:
                // parent_path of "/x/y/" is "/x/y", but with the slash removed it is "/x".
                settings->set(kLastDirPathKey, Json(plainPath(std::filesystem::path(plainPath(item)).parent_path())));
                // is_dir repeats the mode that was asked for, with no look at the disk; has_access
                // is true for a folder and null for a file.
                reply.resolve(Json{{"path", plainPath(item)},
                                   {"is_dir", request.folderMode},
                                   {"has_access", request.folderMode ? Json(true) : Json(nullptr)}});
            };
            s->chooser->choose(request.panel, std::move(completion));
        });
    });
    router.registerHandler("setLastDirPath", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        if (auto path = ActionArgs(json).string(0)) s->settings->set(kLastDirPathKey, Json(*path));
        return std::nullopt;
    });
    router.registerHandler("getLaunchAtLogin", [s](const ActionContext&, const Json&) -> std::optional<Json> {
        return Json(s->loginItem && s->loginItem->isEnabled());
    });
    router.registerHandler("setLaunchAtLogin", [s](const ActionContext&, const Json& json) -> std::optional<Json> {
        // A missing or non-boolean argument counts as false, so it unregisters the item.
        const bool enabled = ActionArgs(json).boolean(0).value_or(false);
        if (!s->loginItem) return std::nullopt;
        // A failure is logged and the page still gets a normal answer; getLaunchAtLogin tells
        // whether the change took effect.
        try {
            if (enabled) {
                s->loginItem->registerItem();
            } else {
                s->loginItem->unregisterItem();
            }
        } catch (const ErrorException& e) {
            logWarn("LaunchAtLogin", e.error().description);
        } catch (const std::exception& e) {
            logWarn("LaunchAtLogin", e.what());
        }
        return std::nullopt;
    });
}

}  // namespace qiro::CommonActions
