#include "fake_server/socket_drop.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace korval::fake {

void shutdown_connections(int local_port, int peer_port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
    const int lp = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    const int pp = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    // The client ends of this process's own connections have the server's
    // port as their peer, not as their local port, so they are left alone.
    if (lp == local_port && (peer_port == 0 || pp == peer_port)) ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(dir);
}

}  // namespace korval::fake
