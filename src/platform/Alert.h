#pragma once
// Modal alerts: a message, an explanation and buttons. The answer (the chosen button's index, 0 for the first)
// comes on the main loop once the user dismisses the alert.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qiro {

class Window;

enum class AlertStyle { warning, informational, critical };

struct AlertRequest {
    AlertStyle style = AlertStyle::warning;
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;  // in order; the first is the default button; none: the platform's one OK button
    // The window the alert belongs to (the page's that asked for it); without one, the application's active
    // window, if any.
    std::weak_ptr<Window> parent;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Main thread.
    virtual void present(const AlertRequest& request, std::function<void(int buttonIndex)> completion) = 0;
};

}  // namespace qiro
