#include "support/private_desktop.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korval::testing {
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

PrivateDesktop& PrivateDesktop::with(const std::vector<std::string>& handled) {
  // Never destroyed: GLib keeps the folders for the life of the process.
  // They are removed when it exits: ctest runs every test in a process of
  // its own, and each left a folder behind in the temporary folder.
  static PrivateDesktop* desktop = [&] {
    auto* made = new PrivateDesktop(handled);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(desktop->root_, ignored);
    });
    return made;
  }();
  return *desktop;
}

PrivateDesktop::PrivateDesktop(const std::vector<std::string>& handled) {
  std::string pattern = (fs::temp_directory_path() / "korval-desktop-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  record_ = root_ / "opened.txt";
  const fs::path recorder = root_ / "bin" / "record-open";
  write(recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + record_.string() +
                      ".part'\nmv '" + record_.string() + ".part' '" + record_.string() + "'\n");
  fs::permissions(recorder, fs::perms::owner_all);

  std::string local, schemes, defaults = "[Default Applications]\n";
  for (const auto& type : handled) {
    const bool scheme = type.rfind("x-scheme-handler/", 0) == 0;
    (scheme ? schemes : local) += type + ";";
    defaults += type + "=" + (scheme ? "korval-test-uris.desktop" : "korval-test-files.desktop") + "\n";
  }
  const fs::path apps = root_ / "data" / "applications";
  write(apps / "korval-test-files.desktop", "[Desktop Entry]\nType=Application\nName=Record files\nExec=" +
                                                recorder.string() + " %F\nMimeType=" + local + "\n");
  write(apps / "korval-test-uris.desktop", "[Desktop Entry]\nType=Application\nName=Record links\nExec=" +
                                               recorder.string() + " %U\nMimeType=" + schemes + "\n");
  write(root_ / "config" / "mimeapps.list", defaults);
  // The MIME database alone, so content types are found by name and content.
  fs::create_directories(root_ / "share");
  fs::create_directory_symlink("/usr/share/mime", root_ / "share" / "mime");
  fs::create_directories(root_ / "etc");

  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root_ / "share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root_ / "etc").c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  // No session bus is asked for or started, and no virtual file system.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::setenv("GIO_USE_VFS", "local", 1);
}

std::string PrivateDesktop::take_opened() {
  // The handler starts on its own: a busy machine may take seconds.
  for (int i = 0; i < 600 && !fs::exists(record_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!fs::exists(record_)) return "(not started)";
  std::string text = read_all(record_);
  fs::remove(record_);
  return text;
}

bool PrivateDesktop::nothing_opened() {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return !fs::exists(record_) && !fs::exists(record_.string() + ".part");
}

}  // namespace korval::testing
