#include "platform/directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/os_error.h"

namespace korval::platform {
namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

std::string join(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

}  // namespace

EntryKind entry_kind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::Other;
  return kind_of_mode(st.st_mode);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::uint64_t> file_size(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = os_error_text(errno);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::vector<DirEntry> list_folder(const std::string& folder, std::string* error) {
  std::vector<DirEntry> entries;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) {
    if (error != nullptr) *error = os_error_text(errno);
    return entries;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) {
        if (error != nullptr) *error = os_error_text(errno);
        return {};
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // The listing's own type saves a stat per entry where the file system gives it.
    EntryKind kind = e->d_type == DT_REG       ? EntryKind::File
                     : e->d_type == DT_DIR     ? EntryKind::Folder
                     : e->d_type == DT_UNKNOWN ? entry_kind(join(folder, e->d_name))
                                               : EntryKind::Other;
    entries.push_back({std::string(name), kind});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::string remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return os_error_text(errno);
  return {};
}

}  // namespace korval::platform
