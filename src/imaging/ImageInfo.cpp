/*
 * Gathers what the codec and the file system tell about an image file into a JSON object.
 * readImageInfo asks the codec first; only when that yields nothing does it check read access, and
 * for an unreadable path it has readFailure build the error and hands that to the hook.
 * dataDirReadFailureHook makes a hook that forwards to DataDirAccessReporter.
 */
#include "imaging/ImageInfo.h"

#include "foundation/DataDirAccessReporter.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace qiro {

namespace {

// The error a failed open reports: 260 when nothing is at the path, else 257 (no permission to read).
Error readFailure(const std::filesystem::path& file) {
    struct stat info {};
    const bool exists = ::stat(file.c_str(), &info) == 0;
    // errno is read before the string work below can change it. For an existing file EACCES is
    // assumed, because the caller gets here only after access() refused reading.
    const int posix = exists ? EACCES : (errno == 0 ? ENOENT : errno);
    const std::string name = file.filename().string();
    Error error = exists ? Error("NSCocoaErrorDomain", 257,
                                 "The file \u201c" + name +
                                     "\u201d couldn\u2019t be opened because you don\u2019t have permission to view it.")
                         : Error("NSCocoaErrorDomain", 260,
                                 "The file \u201c" + name +
                                     "\u201d couldn\u2019t be opened because there is no such file.");
    error.type = "CocoaError";
    error.underlying = std::make_shared<Error>(Error::fromErrno(posix, file.string()));
    return error;
}

}  // namespace

ImageInfoReadFailureHook dataDirReadFailureHook() {
    return [](const std::filesystem::path& file, const Error& error) {
        DataDirAccessReporter::reportIfInsideDataDirLenient(DataDirAccessOperation::read, file, error);
    };
}

std::optional<Json> readImageInfo(const std::string& path, ImageCodec& codec,
                                  const ImageInfoReadFailureHook& onReadFailure) {
    try {
        const std::filesystem::path file(path);
        const auto properties = path.empty() ? std::nullopt : codec.properties(file);
        if (!properties) {
            // A readable file that is not an image (or not a regular file) is no failure worth reporting.
            if (!path.empty() && ::access(file.c_str(), R_OK) == 0) return std::nullopt;
            if (onReadFailure && !path.empty()) onReadFailure(file, readFailure(file));
            return std::nullopt;
        }
        Json info = Json::object();
        if (properties->width) info["width"] = *properties->width;
        if (properties->height) info["height"] = *properties->height;
        // "dpi" is the horizontal resolution; the vertical one has its own key, "dpi_height".
        if (properties->dpiWidth) info["dpi"] = *properties->dpiWidth;
        if (properties->orientation) info["orientation"] = *properties->orientation;
        if (properties->dpiHeight) info["dpi_height"] = *properties->dpiHeight;
        if (!properties->typeIdentifier.empty()) {
            info["format"] = properties->typeIdentifier;
            // A MIME type is passed on only together with a type identifier.
            if (!properties->mime.empty()) info["mime"] = properties->mime;
        }
        std::error_code error;
        // The error_code overload does not throw on a file system error, so a failed size lookup
        // costs only the "size" key and not the whole result.
        const auto size = std::filesystem::file_size(file, error);
        if (!error) info["size"] = static_cast<int64_t>(size);
        return info;
    } catch (const std::exception&) {
        // Also covers exceptions from the hook, which runs inside the try block.
        return std::nullopt;
    }
}

}  // namespace qiro
