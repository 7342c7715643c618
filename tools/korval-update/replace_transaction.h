#pragma once
// Replacing installed files so that an update is all or nothing: each new
// file is written beside its target under a temporary name and renamed into
// place, the old one kept under a backup name until the whole update has
// succeeded, and restored when a later step fails.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "helper_options.h"

namespace korval::update::helper {

class ReplaceTransaction {
 public:
  ReplaceTransaction(HelperTiming timing, std::string tag);

  // Puts a copy of src at dest, keeping the replaced file's mode (its
  // execute bit above all). Retried as the timing says; "无法替换 <dest>"
  // when every attempt failed.
  Status replace_file(const std::filesystem::path& src, const std::filesystem::path& dest);
  // Moves a complete folder into the place of dest.
  Status swap_folder(const std::filesystem::path& fresh, const std::filesystem::path& dest);

  // Puts back everything replaced so far; returns the problems met on the way.
  std::vector<std::string> rollback();
  // Drops the backups.
  void commit();

 private:
  struct Replaced {
    std::filesystem::path dest;
    std::filesystem::path backup;
    bool had_old = false;
    bool is_folder = false;
  };
  Status try_replace(const std::filesystem::path& src, const std::filesystem::path& dest);
  std::filesystem::path beside(const std::filesystem::path& p, const char* kind) const;
  void create_parents(const std::filesystem::path& dir);

  HelperTiming timing_;
  std::string tag_;
  std::vector<Replaced> replaced_;
  std::vector<std::filesystem::path> created_dirs_;
};

}  // namespace korval::update::helper
