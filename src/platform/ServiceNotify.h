#pragma once

#include <string_view>

// Tells the service manager (systemd) about this process, as sd_notify does:
// one datagram of "NAME=value" lines to the socket NOTIFY_SOCKET names (a path,
// or "@" for the abstract namespace). Does nothing, and says false, where no
// manager asked for it or the socket cannot be reached.
bool NotifyServiceManager(std::string_view state);
