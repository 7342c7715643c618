#pragma once
// A tmpfs of a few kilobytes mounted on a fresh folder for one test: a file
// system apart from the test folder, and one that fills up. Mounting needs
// root; without it `mounted()` is false and the test skips.
#include <cstddef>
#include <filesystem>
#include <string>

namespace korval::testing {

class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::size_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Takes the room that is left with a filler file, so the next write of
  // more than a few bytes meets "no space left".
  void fill() const;

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace korval::testing
