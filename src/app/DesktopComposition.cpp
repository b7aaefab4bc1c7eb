#include "app/DesktopComposition.h"

#include "web/QiroFileSchemeHandler.h"

#include <cerrno>

namespace qiro {

std::optional<int> qiroFileFailureStatus(const Error& error) {
    const auto is = [&error](const Error& known) { return error.domain == known.domain && error.code == known.code; };
    if (is(QiroFileSchemeHandler::badRequestError())) return 400;
    if (is(QiroFileSchemeHandler::notAllowedError())) return 403;
    if (error.domain == Error::fromErrno(ENOENT, "").domain) {
        if (error.code == ENOENT || error.code == ENOTDIR) return 404;
        if (error.code == EACCES || error.code == EPERM || error.code == ELOOP) return 403;
    }
    return 500;
}

}  // namespace qiro
