#pragma once
// The path rules of the "qiro-file" scheme: which request paths are acceptable, which folders may be served and
// how a file is read so that a link or a swapped folder cannot lead outside them.
#include "core/Error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

class QiroFileAccessPolicy {
public:
    // The one refusal of a file whose opened descriptor lies outside every root (or that is not a regular file).
    static Error notAllowedError();
    static bool isNotAllowedError(const Error& error);

    // The request URL's path, percent-decoded, standardized and with links resolved; nothing for an unusable path
    // (none, empty, relative, holding NUL, "/../" inside or "/.." at the end, a malformed escape).
    static std::optional<std::string> validatedPath(std::string_view url);

    // Standardized text (no ".", "..", empty components or trailing "/") with symbolic links of the existing part
    // resolved.
    static std::string normalize(const std::string& path);

    // True when the normalized path equals a normalized root or lies below it. No root allows nothing.
    static bool isAllowed(const std::string& path, const std::vector<std::string>& roots);

    // The roots normalized once, for the checks of one request (empty roots dropped).
    static std::vector<std::string> normalizeRoots(const std::vector<std::string>& roots);
    // The containment test of an already normalized path against normalized roots.
    static bool isWithin(const std::string& normalizedPath, const std::vector<std::string>& normalizedRoots);

    // Opens the path without following a last-component link and without blocking, serves only regular files, and
    // with roots checks the real path of the opened descriptor before reading it whole. Throws ErrorException:
    // POSIX errors of the system calls, or `notAllowedError()`.
    static std::string readFile(const std::string& path, const std::optional<std::vector<std::string>>& roots);
    // The same with roots already normalized (the request's own); the descriptor's path is compared as the kernel
    // reports it, which has no links.
    static std::string readFileWithinNormalizedRoots(const std::string& path,
                                                     const std::vector<std::string>& normalizedRoots);

private:
    static std::string readFileChecked(const std::string& path, const std::vector<std::string>* normalizedRoots);
};

}  // namespace qiro
