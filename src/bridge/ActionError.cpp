/*
 * Composes the description once, at construction, so what() can return a pointer into stored text.
 */
#include "bridge/ActionError.h"

namespace qiro {

namespace {
std::string describe(ActionError::Kind kind, const std::string& message) {
    switch (kind) {
        case ActionError::Kind::unimplemented: return "action '" + message + "' is not implemented";
        case ActionError::Kind::invalidArguments: return "invalid arguments: " + message;
        case ActionError::Kind::runtime: break;
    }
    return message;
}
}  // namespace

// `describe` reads the members, as the parameter is already moved from; this relies on
// `description_` being declared last.
ActionError::ActionError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(describe(kind_, message_)) {}

}  // namespace qiro
