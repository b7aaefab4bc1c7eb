/*
 * Builds error values from parts or from an errno, and turns them into text or a thrown
 * ErrorException.
 */
#include "core/Error.h"

#include <cstring>

namespace qiro {

Error::Error(std::string d, int c, std::string desc, std::shared_ptr<const Error> u, std::string t)
    : domain(std::move(d)), code(c), description(std::move(desc)), underlying(std::move(u)), type(std::move(t)) {}

std::string Error::chainText() const {
    std::string out;
    int depth = 0;
    // The depth limit bounds the text at 64 errors, however long the chain is.
    for (const Error* e = this; e != nullptr && depth < 64; e = e->underlying.get(), ++depth) {
        if (depth > 0) out += ": ";
        out += e->description + " (" + e->domain + " " + std::to_string(e->code) + ")";
    }
    return out;
}

// fromErrno(ENOENT, "open a") describes itself as "open a: " plus the system text, with code 2 on
// Linux; an empty context leaves the system text alone.
Error Error::fromErrno(int err, const std::string& context) {
    std::string text = std::strerror(err);
    if (!context.empty()) text = context + ": " + text;
    return Error("POSIX", err, text, nullptr, "POSIXError");
}

std::string describeError(const std::exception& e) {
    if (const auto* error = dynamic_cast<const ErrorException*>(&e)) return error->error().description;
    return e.what();
}

void throwError(std::string domain, int code, std::string description) {
    throw ErrorException(Error(std::move(domain), code, std::move(description)));
}

}  // namespace qiro
