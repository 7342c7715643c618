#pragma once
// Shuts down connections of this process's server by port, under httplib,
// which offers no handle on them: the peer then sees the connection closed.
namespace korval::fake {

// Every accepted connection on `local_port`, or only the one from
// `peer_port` when that is not 0.
void shutdown_connections(int local_port, int peer_port = 0);

}  // namespace korval::fake
