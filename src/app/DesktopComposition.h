#pragma once
// Choosing the platform the host runs on: the desktop (GTK, WebKitGTK, X11) when an X11 display is reachable,
// else headless. The desktop pieces are built here so that the rest of the composition root names none of them.
#include "core/Error.h"

#include <optional>

namespace qiro {

// The HTTP status a "qiro-file" request answers when the handler refuses or cannot read it before responding:
// 400 for a malformed request, 403 for a path outside the served folders (or unreadable), 404 for a missing
// file, 500 otherwise.
std::optional<int> qiroFileFailureStatus(const Error& error);

}  // namespace qiro
