#pragma once
// A walk over a whole folder tree, depth first, a folder entered where it is
// met. It keeps no call per level on the stack and at most a few folders
// open, however deep the tree: folders deeper than the open window are
// opened again through ".." (checked to be the same folder) when the walk
// comes back to them. Every path is relative to the root, so no path length
// limit applies below it. Symbolic links are never followed nor entered.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/folder_reader.h"

namespace korval::platform {

struct WalkEntry {
  std::string_view name;     // raw bytes of the entry's name
  std::string_view relpath;  // raw bytes of its path below the root, "/" between components
  EntryKind kind;            // a link is Other
  std::size_t depth;         // 0 for the entries of the root itself
};

struct WalkOrder {
  // Each folder's entries by their name bytes instead of the system's order.
  bool by_name = false;
  // With by_name: each folder's other entries before its sub-folders.
  bool folders_last = false;
};

class FolderWalk {
 public:
  // Folders held open at once, the root included.
  static constexpr std::size_t kOpenFolders = 16;

  // Starts at `root` (a link naming the folder is followed here);
  // "{} (os error {})" when it cannot be opened.
  static Result<FolderWalk> open(const std::string& root, WalkOrder order = {});
  // Starts at the open folder `fd`, which the walk takes over.
  static FolderWalk adopt(int fd, WalkOrder order = {});

  // The next entry; a folder given here is entered by the next call unless
  // skip_folder() comes first. Views stay valid until the next call. Folders
  // that cannot be opened or read are passed over.
  std::optional<WalkEntry> next();
  // The folder next() just gave is not entered.
  void skip_folder() { enter_pending_ = false; }
  // The size and time of the entry next() just gave (its own, not a link's
  // target); none when it cannot be read.
  std::optional<FileStamp> stamp() const;
  // The open folder that holds the entry next() just gave (valid until the
  // walk leaves it), for reading its entries' status elsewhere; -1 when none.
  int folder_fd() const { return frames_.empty() ? -1 : frames_.back().fd; }

  FolderWalk(FolderWalk&& other) noexcept = default;
  FolderWalk& operator=(FolderWalk&& other) noexcept;
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;
  ~FolderWalk();

 private:
  struct Frame {
    int fd = -1;
    FolderListing listing;
    std::size_t next = 0;
    std::size_t prefix = 0;  // length of this folder's relpath with its "/" in path_
    // The folder's identity, taken when its descriptor is closed early, so
    // that opening it again through ".." can be checked.
    dev_t dev = 0;
    ino_t ino = 0;
  };

  FolderWalk() = default;
  void enter();
  void pop();
  void close_one_early();
  bool reopen(std::size_t index);
  void close_all();

  WalkOrder order_;
  std::vector<Frame> frames_;
  std::string path_;
  std::string_view last_name_;
  std::size_t open_count_ = 0;
  std::size_t lowest_open_ = 1;  // no frame below this (but the root) is open
  bool enter_pending_ = false;
};

}  // namespace korval::platform
