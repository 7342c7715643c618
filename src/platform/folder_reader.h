#pragma once
// Folders read for walks over large trees: the entries come in large batches
// straight from the system (getdents64), each with the kind the listing
// gives, so a walk reads the status (size and time) of only the entries
// whose rules need it, relative to the open folder, without building paths.
// Symbolic links are never followed below the folder a walk starts from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/directory.h"

namespace korval::platform {

struct ListedEntry {
  std::string_view name;  // raw bytes; valid until the next read of the same listing
  EntryKind kind;         // a link is Other, whatever it points at
};

// Every entry of one folder ("." and ".." left out), in the order the system
// yields them. Names are kept back to back, so a folder of many entries costs
// two allocations, not one per name.
class FolderListing {
 public:
  std::size_t size() const { return entries_.size(); }
  ListedEntry operator[](std::size_t i) const {
    const Slot& s = entries_[i];
    return {std::string_view(names_).substr(s.offset, s.length), s.kind};
  }
  // Sorts by name bytes; `folders_last` puts every folder after every other
  // entry (each group still in name order).
  void sort_by_name(bool folders_last);

 private:
  friend Status read_folder_listing(int fd, FolderListing& out);
  struct Slot {
    std::uint32_t offset;
    std::uint32_t length;
    EntryKind kind;
  };
  std::string names_;
  std::vector<Slot> entries_;
};

// Reads all entries of the open folder `fd` into `out` (replacing what it
// held). An entry whose kind the file system does not give is looked up; one
// that vanished meanwhile is left out. "{} (os error {})" when the folder
// cannot be read; what was read before the failure stays in `out`.
Status read_folder_listing(int fd, FolderListing& out);

// The size and time of the entry `name` of the open folder `fd` itself (a
// link's own), none when it cannot be read.
std::optional<FileStamp> entry_stamp(int fd, std::string_view name);

// Opens the folder `name` inside the open folder `fd`, refusing a link in its
// place; the new descriptor, or the errno of the failure as a negative value.
int open_child_folder(int fd, std::string_view name);
// Opens the folder at `path`, following a link there (the path names the
// folder a person chose); the descriptor, or the negative errno.
int open_folder(const std::string& path);
// A second descriptor of the open folder `fd` (-1 when none can be had), and
// the giving back of one.
int duplicate_folder(int fd);
void close_folder(int fd);

class FolderReader {
 public:
  // Opens the folder at `path`; a link naming a folder is followed here, as
  // the path names the folder a person chose. "{} (os error {})" otherwise.
  static Result<FolderReader> open(const std::string& path);
  // Opens the folder `name` inside this one; a link in its place is refused.
  Result<FolderReader> open_child(std::string_view name) const;
  // The next entry in the order the system yields them; none at the end, or
  // when the folder cannot be read further.
  std::optional<ListedEntry> next();
  // The status of the entry `name` of this folder, as entry_stamp.
  std::optional<FileStamp> stamp(std::string_view name) const { return entry_stamp(fd_, name); }

  FolderReader(FolderReader&& other) noexcept;
  FolderReader& operator=(FolderReader&& other) noexcept;
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader();

 private:
  explicit FolderReader(int fd) : fd_(fd) {}
  // Takes an open folder descriptor (negative: the errno of its opening).
  static Result<FolderReader> from_fd(int fd);
  int fd_;
  bool read_ = false;
  std::size_t next_ = 0;
  FolderListing listing_;
};

}  // namespace korval::platform
