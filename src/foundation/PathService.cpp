/*
 * Decides where the host's files live and answers questions about paths. resolveUserDataDir picks
 * the base folder, which a PathService then holds unchanged, while baseDataDir asks the settings
 * again on each call. Containment checks are text comparisons, so both sides go through
 * standardizedPath first; pathsAreNested uses normalizedPath instead, because there symbolic links
 * matter.
 */
#include "foundation/PathService.h"

#include "core/Ascii.h"
#include "core/FileIO.h"
#include "core/Json.h"
#include "core/Uuid.h"
#include "foundation/Logger.h"
#include "foundation/SettingsService.h"
#include "platform/Environment.h"
#include "platform/UserFolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;

namespace qiro {

namespace {

// Both arguments must be standardized, without a trailing "/". The added "/" makes the match end
// at a component boundary: "/data" holds "/data/a" but not "/data2". The root "/" is its own
// prefix, since "//" would match nothing.
bool hasPathPrefix(const std::string& path, const std::string& root) {
    if (path == root) return true;
    const std::string prefix = root == "/" ? root : root + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// Strictly below `root` (not equal).
bool isStrictlyBelow(const std::string& path, const std::string& root) {
    return path != root && hasPathPrefix(path, root);
}

}  // namespace

std::string standardizedPath(const fs::path& path) {
    fs::path abs = path;
    if (!abs.is_absolute()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        // With no readable working folder the path is placed under "/", so the result is absolute
        // in every case.
        abs = ec ? fs::path("/") / path : cwd / path;
    }
    // lexically_normal keeps a trailing "/", so "/a/b/../" becomes "/a/" and then "/a" below. The
    // size test leaves a lone "/" intact.
    std::string text = abs.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

fs::path PathService::resolveUserDataDir(const Environment& env, const UserFolders& folders) {
    fs::path dir;
    if (auto v = env.get("QIRO_USER_DATA_DIR"); v && !v->empty() && isValidUtf8(*v)) {
        // Used as given; a relative text is pinned to the working folder now so a later chdir cannot move it.
        dir = fs::path(*v);
        if (!dir.is_absolute()) {
            std::error_code ec;
            const fs::path cwd = fs::current_path(ec);
            // If the working folder cannot be read, the relative path is kept as given.
            if (!ec) dir = cwd / dir;
        }
    } else {
        std::string failure;
        if (auto dataHome = folders.applicationSupport()) {
            std::error_code ec;
            fs::create_directories(*dataHome, ec);
            if (ec || !fs::is_directory(*dataHome)) {
                failure = dataHome->string() + ": " + (ec ? ec.message() : std::string("not a folder"));
            } else {
                dir = *dataHome / "Qiro";
            }
        } else {
            failure = "the data home folder is unknown";
        }
        if (!failure.empty()) {
            logError("PathService", "failed to resolve applicationSupportDirectory: " + failure);
            // This fallback is only composed here, not created; ensureDirectories later creates
            // the store folders with their parents.
            dir = folders.home() / ".local" / "share" / "Qiro";
        }
    }
    logDebug("PathService", "userDataDir=" + dir.string());
    return dir;
}

PathService::PathService(fs::path userDataDir, std::shared_ptr<const SettingsService> settings)
    : userDataDir_(std::move(userDataDir)), settings_(std::move(settings)) {}

fs::path PathService::baseDataDir() const {
    if (settings_) {
        // The value goes through SettingsService::get, so an unset key yields the default "",
        // which leads to the default folder just like a stored empty text.
        if (auto v = settings_->get("base_data_dir"); v && v->is_string()) {
            const auto& text = v->get_ref<const std::string&>();
            if (!text.empty()) return fs::path(text);
        }
    }
    return defaultDataDir();
}

void PathService::ensureDirectories(const fs::path& dataDir) const {
    const fs::path folders[] = {settingsStoreDir(),      localStoreDir(),          tmpDir(),
                                dataDir / "captures", dataDir / "presets", dataDir / "backgrounds"};
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        // Something other than a folder at this path may pass create_directories without an error;
        // it is turned into one here so that it is logged too.
        if (!ec && !fs::is_directory(folder)) ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) logWarn("PathService", "ensureDir failed " + folder.string() + ": " + ec.message());
    }
}

bool PathService::isInsideDataDir(const fs::path& file) const {
    return hasPathPrefix(standardizedPath(file), standardizedPath(baseDataDir()));
}

bool PathService::isMissingFileError(const Error& error) {
    int depth = 0;
    // An error can wrap others, so the whole chain is searched for ENOENT. The cap of 64 links
    // ends the walk even if the chain loops.
    for (const Error* e = &error; e != nullptr && depth < 64; e = e->underlying.get(), ++depth) {
        if (e->domain == "POSIX" && e->code == ENOENT) return true;
    }
    return false;
}

bool PathService::dataRootExists(const fs::path& file) const {
    const fs::path base = baseDataDir();
    const std::string target = standardizedPath(file);
    fs::path root = base;
    // The base folder comes last because it contains the other three; placed first, it would match
    // every managed file. For base/captures/a.png the folder tested is base/captures, so the
    // answer is false when that is gone, even if base exists. A file outside all four is judged by
    // base.
    for (const fs::path& candidate : {base / "captures", base / "presets", base / "backgrounds", base}) {
        if (hasPathPrefix(target, standardizedPath(candidate))) {
            root = candidate;
            break;
        }
    }
    std::error_code ec;
    return fs::is_directory(root, ec);
}

bool ensureWritableDirectory(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return false;
    }
    // The random part keeps the probe from overwriting an existing file. Really writing one also
    // catches cases that permission bits do not show, such as a read-only file system.
    const fs::path probe = dir / (".qiro_write_probe_" + makeUuid());
    try {
        writeWholeFile(probe, "");
    } catch (const ErrorException&) {
        return false;
    }
    fs::remove(probe, ec);
    return true;
}

std::optional<std::string> canonicalPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // With a null buffer realpath allocates the result with malloc, so it is copied and then
    // released with free.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Example: /a/link points to /b, and x/y does not exist below it. For /a/link/x/y the first pass
// gives /b/x/y, the loop strips y and then x, /b is resolved, and both are appended again to give
// /b/x/y. This lets a folder that is still to be created be compared with existing ones.
std::string normalizedPath(const std::string& path) {
    // Symbolic links of the existing part resolved, then the rest standardized.
    std::error_code ec;
    fs::path abs = path;
    if (!abs.is_absolute()) abs = fs::current_path(ec) / abs;
    fs::path resolved = fs::weakly_canonical(abs, ec);
    const std::string s = ec ? standardizedPath(path) : standardizedPath(resolved);

    fs::path current = s;
    std::vector<std::string> missing;  // last component first
    while (!fs::exists(current, ec)) {
        // Nothing is left to strip, so the text from the first pass is the best answer; without
        // this exit the loop would never end.
        if (current == current.root_path() || !current.has_relative_path()) return s;
        missing.push_back(current.filename().string());
        current = current.parent_path();
    }
    fs::path r = fs::weakly_canonical(current, ec);
    const std::string rText = ec ? current.string() : standardizedPath(r);
    fs::path out = canonicalPath(rText).value_or(rText);
    // The components were collected from the end of the path, so they are put back in reverse.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= *it;
    return standardizedPath(out);
}

bool pathsAreNested(const std::string& a, const std::string& b) {
    const std::string na = normalizedPath(a);
    const std::string nb = normalizedPath(b);
    if (na == nb) return false;
    return isStrictlyBelow(na, nb) || isStrictlyBelow(nb, na);
}

bool isUsablePath(std::string_view path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

bool hasDataFolderName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    // "/x/QIRO.DATA/" loses its slash, is cut to the last component and matches in lower case; a
    // text without any "/" is compared whole.
    return asciiLowercase(slash == std::string_view::npos ? path : path.substr(slash + 1)) == "qiro.data";
}

}  // namespace qiro
