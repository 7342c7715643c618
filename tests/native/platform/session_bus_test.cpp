// The session bus is declared missing only where no library could reach or
// start one, and GLib then neither reaches for it nor runs a bus starter.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/folders.h"
#include "platform/session_bus.h"
#include "support/temp_dir.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

fs::path executable(const TempDir& dir, const std::string& name, const std::string& script) {
  fs::path p = dir.write(name, script);
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(SessionBus, UnreachableOnlyWithoutAddressSocketOrStarter) {
  TempDir dir;
  fs::create_directories(dir / "empty-run");
  dir.write("run/bus", "");
  struct Case {
    const char* what;
    platform::SessionBusClues clues;
    bool unreachable;
  };
  const Case cases[] = {
      {"nothing at all", {"", dir / "empty-run", false}, true},
      {"a runtime folder that is not there", {"", dir / "missing", false}, true},
      {"no runtime folder named", {"", "", false}, true},
      {"an address handed down", {"unix:path=/run/user/1000/bus", dir / "empty-run", false}, false},
      {"a socket at the runtime folder's bus", {"", dir / "run", false}, false},
      {"dbus-launch installed", {"", dir / "empty-run", true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::session_bus_unreachable(c.clues), c.unreachable) << c.what;
}

TEST(SessionBus, CluesAreReadFromTheEnvironmentAndPath) {
  TempDir dir;
  executable(dir, "bin/dbus-launch", "#!/bin/sh\nexit 1\n");
  fs::create_directories(dir / "nothing");
  EnvGuard address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x/bus");
  EnvGuard runtime("XDG_RUNTIME_DIR", (dir / "run").string());
  {
    EnvGuard path("PATH", (dir / "bin").string());
    const auto clues = platform::session_bus_clues();
    EXPECT_EQ(clues.address, "unix:path=/x/bus");
    EXPECT_EQ(clues.runtime_dir, dir / "run");
    EXPECT_TRUE(clues.starter_installed);
  }
  EnvGuard path("PATH", (dir / "nothing").string());
  EnvGuard no_runtime("XDG_RUNTIME_DIR", "");
  const auto clues = platform::session_bus_clues();
  // GLib looks in the cache folder when the session names no runtime folder.
  EXPECT_EQ(clues.runtime_dir, platform::cache_home());
  if (!fs::exists("/usr/bin/dbus-launch")) {
    EXPECT_FALSE(clues.starter_installed);
  }
}

// The declaration must be one GLib reads as "no bus": a stand-in dbus-launch
// put on PATH after it is not run, where without it GLib runs the stand-in.
TEST(SessionBus, GlibRunsNoStarterOnceTheBusIsDeclaredMissing) {
  TempDir dir;
  const fs::path ran = dir / "starter-ran";
  // (a redirection of the shell itself: PATH holds nothing but the stand-in)
  executable(dir, "bin/dbus-launch", "#!/bin/sh\n: > '" + ran.string() + "'\nexit 1\n");
  fs::create_directories(dir / "nothing");
  EnvGuard address("DBUS_SESSION_BUS_ADDRESS", "");
  EnvGuard runtime("XDG_RUNTIME_DIR", (dir / "run").string());
  // GLib starts a bus only for a program on an X display.
  EnvGuard display("DISPLAY", ":1");
  auto try_bus = [] {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus != nullptr) g_object_unref(bus);
    if (error != nullptr) g_error_free(error);
    return bus != nullptr;
  };

  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  {
    EnvGuard path("PATH", (dir / "bin").string());
    EXPECT_FALSE(try_bus());
    ASSERT_TRUE(fs::exists(ran)) << "without the declaration GLib runs the bus starter";
  }
  fs::remove(ran);

  {
    EnvGuard path("PATH", (dir / "nothing").string());
    platform::declare_unreachable_session_bus();
  }
  const char* declared = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(declared, nullptr);
  EXPECT_STREQ(declared, "disabled:");
  EnvGuard path("PATH", (dir / "bin").string());
  EXPECT_FALSE(try_bus());
  EXPECT_FALSE(fs::exists(ran));
}

TEST(SessionBus, AReachableBusIsLeftAsItIs) {
  TempDir dir;
  dir.write("run/bus", "");
  fs::create_directories(dir / "nothing");
  EnvGuard path("PATH", (dir / "nothing").string());
  {
    EnvGuard address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x/bus");
    platform::declare_unreachable_session_bus();
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/x/bus");
  }
  EnvGuard address("DBUS_SESSION_BUS_ADDRESS", "");
  EnvGuard runtime("XDG_RUNTIME_DIR", (dir / "run").string());
  platform::declare_unreachable_session_bus();
  EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "");
}

}  // namespace
}  // namespace korval
