// Telling the service manager about the process's state with the sd_notify
// datagram protocol: one datagram of "KEY=VALUE" lines sent to the unix socket
// named by $NOTIFY_SOCKET (a path, or an abstract name written with a leading
// '@'). Without $NOTIFY_SOCKET nothing is sent; libsystemd is not needed.
#pragma once

#include <string_view>

#include "common/error.hpp"

namespace kb::notify {

// Sends state (for instance "READY=1") to $NOTIFY_SOCKET. Succeeds without
// sending when the variable is unset or empty; fails on a malformed socket
// name or a failed send. Never blocks.
Result<void> Notify(std::string_view state);

// The two state changes the service reports. A failure to report is not the
// service's business: it keeps serving, and systemd notices by itself.
inline void Ready() { (void)Notify("READY=1"); }
inline void Stopping() { (void)Notify("STOPPING=1"); }

}  // namespace kb::notify
