/*
 * Decides from the kernel's record of the peer whether a connected client may stay, and words the
 * refusal if not.
 */
#include "PeerCheck.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarn::kelpa::wirro::socket::detail {

std::optional<std::string> PeerRefusal(int fd, const Settings& settings) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // Credentials that cannot be read refuse the client; a failure here admits no one.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
    return std::string("the client's credentials cannot be read: ") + std::strerror(errno);
  }
  auto listed = [](const std::vector<std::uint32_t>& ids, std::uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  // One match is enough. With effective user 1000 and allowedUserIds {1001}, user 1002 stays only
  // if its gid is listed; user 0 gets no exemption.
  if (peer.uid == ::geteuid() || listed(settings.allowedUserIds, peer.uid) ||
      listed(settings.allowedGroupIds, peer.gid)) {
    return std::nullopt;
  }
  return "user " + std::to_string(peer.uid) + " (group " + std::to_string(peer.gid) + ", process " +
         std::to_string(peer.pid) + ") may not connect: this server accepts user " +
         std::to_string(::geteuid()) + " and the users and groups its settings allow";
}

}  // namespace tarn::kelpa::wirro::socket::detail
