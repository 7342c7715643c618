/*
 * Thin wrappers over single socket calls; each works on a descriptor the caller owns, and the two
 * that set options ignore failure.
 */
#include "platform/socket_io.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

namespace korval::platform {

std::ptrdiff_t peek_socket(int fd, std::span<char> into) {
  const auto n = ::recv(fd, into.data(), into.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n >= 0) return n;
  // An interrupted call counts as nothing to read yet, so the caller can simply try again.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
}

void send_without_waiting(int fd, std::string_view bytes) {
  if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void wake_only_past(int fd, std::size_t bytes) {
  // With 10 bytes already looked at, the mark becomes 11, so those 10 alone no longer wake the
  // poll.
  const int low_water = static_cast<int>(bytes + 1);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water);
}

void send_small_writes_at_once(int fd) {
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int duplicate_socket(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

long unsent_socket_bytes(int fd) {
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return -1;
  return queued;
}

}  // namespace korval::platform
