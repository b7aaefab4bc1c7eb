/*
 * Turns an errno value and a folder's path into a thrown ErrorException.
 */
#include "platform/FileOperations.h"

#include "core/Error.h"

namespace qiro {

void FileOperations::throwNotAFolder(int err, const std::filesystem::path& folder) {
    throw ErrorException(Error::fromErrno(err, "open folder " + folder.string()));
}

}  // namespace qiro
