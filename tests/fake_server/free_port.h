#pragma once
namespace korval::fake {

// A port on 127.0.0.1 that nothing listened on a moment ago: for a server
// that has to be started by port number, or for a connection that must be
// refused.
int unused_loopback_port();

}  // namespace korval::fake
