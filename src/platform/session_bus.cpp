#include "platform/session_bus.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/folders.h"
#include "platform/process.h"

namespace korval::platform {
namespace {

constexpr const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
// libdbus starts the bus with the dbus-launch of its own build, whatever PATH says.
constexpr const char* kLibdbusStarter = "/usr/bin/dbus-launch";
// libdbus reads it as a session without a bus; GLib as an address it cannot
// use. Neither then tries to start one.
constexpr const char* kNoBus = "disabled:";

}  // namespace

bool session_bus_unreachable(const SessionBusClues& clues) {
  if (!clues.address.empty() || clues.starter_installed) return false;
  // Whatever sits at the socket's place, a bus may answer there.
  std::error_code ec;
  return clues.runtime_dir.empty() || !std::filesystem::exists(clues.runtime_dir / "bus", ec);
}

SessionBusClues session_bus_clues() {
  SessionBusClues clues;
  if (const char* address = std::getenv(kAddressVariable); address != nullptr) clues.address = address;
  clues.runtime_dir = runtime_home();
  clues.starter_installed = !find_on_path("dbus-launch").empty() || ::access(kLibdbusStarter, X_OK) == 0;
  return clues;
}

void declare_unreachable_session_bus() {
  if (session_bus_unreachable(session_bus_clues())) ::setenv(kAddressVariable, kNoBus, 1);
}

}  // namespace korval::platform
