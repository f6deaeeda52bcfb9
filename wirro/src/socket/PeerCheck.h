// SPDX-License-Identifier: Apache-2.0
// Who may connect to a Unix socket: the socket file's mode keeps others out
// of the path, and the peer's credentials, which the kernel vouches for, are
// checked as well (a socket reached through a descriptor passed on, or a
// file made with a wider mode by a umask that went wrong).
#pragma once

#include <optional>
#include <string>

#include "wirro/socket/Socket.h"

namespace tarn::kelpa::wirro::socket::detail {

// Why the client connected on `fd` is refused, or nothing when it may stay:
// its user is this process's effective user or in
// settings.allowedUserIds, or its group is in settings.allowedGroupIds.
std::optional<std::string> PeerRefusal(int fd, const Settings& settings);

// The peer on `fd` as a report names it: "process P" over a Unix socket,
// its address and port over TCP; empty when it cannot be told.
std::string PeerName(int fd);

}  // namespace tarn::kelpa::wirro::socket::detail
