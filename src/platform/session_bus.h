#pragma once
// The desktop session's message bus (the D-Bus session bus). GTK's
// accessibility bridge, GLib and WebKit each ask for it while the program
// starts. Where the session has none, GLib and libdbus try to start one with
// dbus-launch: a fork of the whole program for every asker, in the program
// and again in each of WebKit's processes, each ending in failure when
// dbus-launch is not installed.
#include <filesystem>
#include <string>

namespace korval::platform {

// What the libraries look at, in their order: the address the session hands
// down, the bus socket in the user's runtime folder, and the bus starter.
struct SessionBusClues {
  std::string address;
  std::filesystem::path runtime_dir;
  bool starter_installed = false;
};

// True when no asker can reach or start a bus: no address, no socket, no
// dbus-launch.
bool session_bus_unreachable(const SessionBusClues& clues);

// The clues of this process: $DBUS_SESSION_BUS_ADDRESS; the runtime folder
// (runtime_home); dbus-launch on PATH or where libdbus runs it from.
SessionBusClues session_bus_clues();

// Where the bus is unreachable, says so in this process's environment, in
// the form GLib and libdbus both take as "there is no bus" without trying to
// start one; WebKit's processes and every other child inherit it. A session
// that has a bus, or could start one, is left as it is. Changes the
// environment: call before any thread starts.
void declare_unreachable_session_bus();

}  // namespace korval::platform
