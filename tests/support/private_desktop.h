#pragma once
// A desktop of the test's own for opening files with their default
// application: XDG data and configuration folders in a temporary folder,
// holding a handler (a .desktop file named as the default in mimeapps.list)
// whose program records what it was started with. The system's MIME
// database is linked in so content types are known; no other application is
// visible. GLib reads these folders once per process, so there is one such
// desktop per test program, made before the first GIO call.
#include <filesystem>
#include <string>
#include <vector>

namespace korval::testing {

class PrivateDesktop {
 public:
  // The handled content types (inode/directory, audio/midi,
  // x-scheme-handler/https, ...): local ones are handed over as paths,
  // schemes as URIs.
  static PrivateDesktop& with(const std::vector<std::string>& handled);

  // What the handler was started with since the last call, one argument a
  // line; waits for it a while, and answers "(not started)" when nothing came.
  std::string take_opened();
  // Nothing recorded for a short while: for a handler that must not start.
  bool nothing_opened();

  const std::filesystem::path& root() const { return root_; }

 private:
  explicit PrivateDesktop(const std::vector<std::string>& handled);
  std::filesystem::path root_;
  std::filesystem::path record_;
};

}  // namespace korval::testing
