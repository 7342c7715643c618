#pragma once
// One folder read entry by entry, for walks over large trees: each entry
// comes with its kind, size and modification time, read relative to the open
// folder, so a walk neither builds paths nor reads a name twice. Symbolic
// links are never followed below the folder a walk starts from.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/directory.h"

namespace korval::platform {

struct StampedEntry {
  std::string_view name;  // raw bytes; valid until the next call of next()
  EntryKind kind;         // a link is Other, whatever it points at
  FileStamp stamp;        // of the entry itself, never of a link's target
};

class FolderReader {
 public:
  // Opens the folder at `path`; a link naming a folder is followed here, as
  // the path names the folder a person chose. "{} (os error {})" otherwise.
  static Result<FolderReader> open(const std::string& path);
  // Opens the folder `name` inside this one; a link in its place is refused.
  Result<FolderReader> open_child(std::string_view name) const;
  // The next entry in the order the system yields them ("." and ".." left
  // out); none at the end, or when the folder cannot be read further.
  // Entries whose status cannot be read (removed meanwhile) are passed over.
  std::optional<StampedEntry> next();

  FolderReader(FolderReader&& other) noexcept;
  FolderReader& operator=(FolderReader&& other) noexcept;
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader();

 private:
  explicit FolderReader(void* dir) : dir_(dir) {}
  // Takes an open folder descriptor (negative: the errno of its opening).
  static Result<FolderReader> from_fd(int fd);
  void* dir_;  // the system's open folder stream
};

}  // namespace korval::platform
