#pragma once
// The few socket calls that GIO does not offer, for a server that looks at a
// connection before it hands it on: bytes looked at without taking them,
// a short answer that never waits, how much of what was sent the peer has
// not taken yet, small writes sent at once, and a connection lent out.
#include <cstddef>
#include <span>
#include <string_view>

namespace korval::platform {

// The bytes waiting on `fd`, copied into `into` and left where they are.
// Answers how many were copied, 0 when the peer has ended its side, -1
// with nothing to read now, -2 on any other failure.
std::ptrdiff_t peek_socket(int fd, std::span<char> into);

// Sends what the send queue takes at once, without waiting and without a
// SIGPIPE; the rest is dropped.
void send_without_waiting(int fd, std::string_view bytes);

// Poll tells `fd` readable only once more than `bytes` bytes wait.
void wake_only_past(int fd, std::size_t bytes);

// The bytes sent on `fd` that the peer has not taken yet, or -1.
long unsent_socket_bytes(int fd);

// Small writes on `fd` go out at once instead of waiting for the peer to
// acknowledge what went before.
void send_small_writes_at_once(int fd);

// A second descriptor of the same connection (closed on exec), or -1:
// closing it leaves the connection open on `fd`.
int duplicate_socket(int fd);

}  // namespace korval::platform
