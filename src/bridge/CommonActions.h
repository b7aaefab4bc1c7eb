#pragma once
// The path, file-chooser and launch-at-login actions: getPath, selectPathFromDisk, setLastDirPath,
// getLaunchAtLogin, setLaunchAtLogin.
#include "bridge/CommonActionRegistry.h"

#include <string>
#include <vector>

namespace qiro {

namespace CommonActions {

void registerActions(ActionRouter& router, std::shared_ptr<const CommonActionServices> services);

// The path getPath answers for `name`, without a trailing slash; an empty string for an unknown name or a folder
// the system does not report.
std::string pathFor(const CommonActionServices& services, const std::string& name);

// The lower-cased extensions of a chooser's "filters" value: every filter object's "extensions" array of strings
// in order; other filters, and extensions holding anything but letters, digits, "+", "-" and "_", are skipped.
std::vector<std::string> filterExtensions(const Json& filters);

}  // namespace CommonActions

}  // namespace qiro
