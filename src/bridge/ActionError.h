#pragma once
// The error of a page action. Its description is the text the page reads.
#include <exception>
#include <string>

namespace qiro {

class ActionError : public std::exception {
public:
    enum class Kind { unimplemented, invalidArguments, runtime };

    ActionError(Kind kind, std::string message);
    static ActionError unimplemented(std::string message) { return {Kind::unimplemented, std::move(message)}; }
    static ActionError invalidArguments(std::string message) { return {Kind::invalidArguments, std::move(message)}; }
    static ActionError runtime(std::string message) { return {Kind::runtime, std::move(message)}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // "action '<x>' is not implemented", "invalid arguments: <x>", or the message itself.
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const ActionError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    Kind kind_;
    std::string message_;
    std::string description_;
};

}  // namespace qiro
