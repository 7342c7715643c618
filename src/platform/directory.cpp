/*
 * Wraps the system calls on paths so that callers get kinds, sizes, listings and error texts
 * instead of raw return codes. Questions about an entry itself go through lstat and see a link as
 * a link, while questions about contents go through stat and see what the link leads to. The
 * listing asks lstat only for entries whose type the folder does not report. Nothing is kept
 * between calls, so an answer describes the moment it was taken and the entry may change right
 * after it.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/file_reader.h"
#include "platform/os_error.h"

namespace korval::platform {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

namespace {

std::string join(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

// Must be handed the call's result directly, as its callers do: errno still belongs to that call
// only while no other library call has come between.
Status done_or_errno(int rc) {
  if (rc != 0) return os_failure(errno);
  return {};
}

}  // namespace

EntryKind entry_kind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::Other;
  return kind_of_mode(st.st_mode);
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The kind is checked before the size is used, since st_size is a byte count to read only for a
// regular file; a folder or pipe yields the refusal text instead.
Result<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_failure(errno);
  if (auto refusal = refusal_for_mode(st.st_mode); !refusal.empty()) return Err(std::move(refusal));
  return static_cast<std::uint64_t>(st.st_size);
}

Status check_regular_file(const std::string& path) {
  if (auto size = file_size(path); !size) return size.err();
  return {};
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   st.st_mtime > 0 ? static_cast<std::int64_t>(st.st_mtime) : 0};
}

// The mask drops the file type and the set-user-ID, set-group-ID and sticky bits: a st_mode of
// 0104755 gives 0755.
std::optional<unsigned> permission_bits(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 0777);
}

Result<std::vector<DirEntry>> list_folder(const std::string& folder) {
  std::vector<DirEntry> entries;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return os_failure(errno);
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each turn because the lstat behind entry_kind, among others, may have left a
    // value there that would pass for a failed listing.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      // A failure midway discards the entries gathered so far, so a caller never takes a partial
      // listing for a whole one.
      if (errno != 0) return os_failure(errno);
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // The listing's own type saves a stat per entry where the file system gives it.
    EntryKind kind = e->d_type == DT_REG       ? EntryKind::File
                     : e->d_type == DT_DIR     ? EntryKind::Folder
                     : e->d_type == DT_UNKNOWN ? entry_kind(join(folder, e->d_name))
                                               : EntryKind::Other;
    // The name is copied here because the view points into the dirent, which the next readdir may
    // overwrite.
    entries.push_back({std::string(name), kind});
  }
  // readdir gives no useful order. std::string compares bytes as unsigned values, so "B" comes
  // before "a", and UTF-8 names come after ASCII ones.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Status remove_file(const std::string& path) { return done_or_errno(::unlink(path.c_str())); }

Status remove_empty_folder(const std::filesystem::path& path) { return done_or_errno(::rmdir(path.c_str())); }

Status make_folder(const std::filesystem::path& path, unsigned permissions) {
  return done_or_errno(::mkdir(path.c_str(), static_cast<mode_t>(permissions)));
}

Status rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  return done_or_errno(::rename(from.c_str(), to.c_str()));
}

Result<Renamed> rename_on_one_file_system(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return Renamed::Done;
  // rename changes nothing when it fails with EXDEV, so both paths are still as they were for the
  // caller's copy.
  if (errno == EXDEV) return Renamed::OtherFileSystem;
  return os_failure(errno);
}

Status make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
  return done_or_errno(::link(existing.c_str(), link.c_str()));
}

}  // namespace korval::platform
