// SPDX-License-Identifier: Apache-2.0
#include "PeerCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarn::kelpa::wirro::socket::detail {

// Decides from the kernel's record of a connected peer whether it may stay, and names the peer for
// reports. Both functions start from the descriptor and keep no state between calls. A failed
// lookup counts as a refusal in the first and gives an empty name in the second.
std::optional<std::string> PeerRefusal(int fd, const Settings& settings) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
    return std::string("the client's credentials cannot be read: ") + std::strerror(errno);
  }
  auto listed = [](const std::vector<std::uint32_t>& ids, std::uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  // One match is enough. With both lists empty only this process's effective user gets in. The gid
  // is the single one the kernel recorded, so supplementary groups do not count.
  if (peer.uid == ::geteuid() || listed(settings.allowedUserIds, peer.uid) ||
      listed(settings.allowedGroupIds, peer.gid)) {
    return std::nullopt;
  }
  return "user " + std::to_string(peer.uid) + " (group " + std::to_string(peer.gid) + ", process " +
         std::to_string(peer.pid) + ") may not connect: this server accepts user " +
         std::to_string(::geteuid()) + " and the users and groups its settings allow";
}

std::string PeerName(int fd) {
  // Large enough for every address family, so the family can be read before the cast.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  if (address.ss_family == AF_UNIX) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return {};
    return "process " + std::to_string(peer.pid);
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& in = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
    // The brackets keep the port apart from the address's own colons, as in "[::1]:8080".
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in.sin6_port));
  }
  return {};
}

}  // namespace tarn::kelpa::wirro::socket::detail
