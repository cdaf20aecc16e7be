#pragma once
// Status texts for an agent address the application refuses to talk to; shared by the sign-in
// and the device key request.
#include <optional>
#include <string>

#include "vantrel_desktop/net/http.h"

namespace vantrel::desktop {

// The loopback port of the agent is held by another user's program.
[[nodiscard]] std::string foreign_agent_status(const std::string& drive_url);
// The agent address is plain http to another machine.
[[nodiscard]] std::string clear_text_agent_status(const std::string& drive_url);
// The loopback port of the agent is held by a program whose owner the kernel's tables do not show
// (another network namespace, no /proc/net).
[[nodiscard]] std::string unknown_listener_status(const std::string& drive_url);
// The gateway address is plain http to another machine: the session token would go in clear text.
[[nodiscard]] std::string clear_text_gateway_status(const std::string& gateway_url);
// For a request to the agent that was not sent because of who holds its port (another user, or
// an owner the kernel's tables do not show): the status saying so. Nothing for other failures.
[[nodiscard]] std::optional<std::string> listener_refusal_status(const HttpFailure& failure,
                                                                 const std::string& drive_url);

}  // namespace vantrel::desktop
