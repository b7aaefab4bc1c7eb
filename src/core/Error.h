#pragma once
// The error value of the host: a domain, a negative code, a description and the error beneath it.
#include <exception>
#include <memory>
#include <string>

namespace qiro {

struct Error {
    std::string domain;
    int code = 0;
    std::string description;
    std::shared_ptr<const Error> underlying;
    // Short type name used when an error chain is described ("ImageEncoderError", "POSIXError", ...).
    std::string type;

    Error() = default;
    Error(std::string domain, int code, std::string description, std::shared_ptr<const Error> underlying = nullptr,
          std::string type = {});

    // "<description> (<domain> <code>)", then ": <underlying...>" for each error beneath.
    std::string chainText() const;
    // An error from errno: domain "POSIX", code errno, description strerror plus context.
    static Error fromErrno(int err, const std::string& context);
};

// The exception that carries an `Error`: every "throws" of the host throws this.
class ErrorException : public std::exception {
public:
    explicit ErrorException(Error error) : error_(std::move(error)) {}
    const Error& error() const noexcept { return error_; }
    const char* what() const noexcept override { return error_.description.c_str(); }

private:
    Error error_;
};

// The text of an exception as a person reads it: an ErrorException's description, else what().
std::string describeError(const std::exception& e);

[[noreturn]] void throwError(std::string domain, int code, std::string description);

}  // namespace qiro
