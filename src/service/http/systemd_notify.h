#pragma once
// Readiness for a service manager: once the agent listens, it says so on the datagram
// socket the manager named in NOTIFY_SOCKET, so that a start ends only when the port
// answers.

#include <string_view>

#include "common/result.h"

namespace yuntai::service {

// Sends "READY=1" when NOTIFY_SOCKET is set and not empty; does nothing otherwise. A
// failure is written as one console line: the manager then gives up on the start after
// its own time-out, and the line says why.
void notify_ready();

// Sends `message` as one datagram to the socket `name`: an absolute path, or after "@"
// the name of a socket in the abstract namespace.
Result<void> send_notification(std::string_view name, std::string_view message);

}  // namespace yuntai::service
