/*
 * Unpacks a zip archive with libzip, entry by entry, into a new folder. Each name is checked as a
 * relative path first, then the recorded mode decides whether the entry becomes a folder or a file
 * or is refused. The first failure ends the work and leaves what was already unpacked for the
 * caller to remove. The archive is only read, so its handle is released with `zip_discard`.
 */
#include "runtime_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/directory.h"
#include "platform/file_writer.h"
#include "platform/os_error.h"

namespace korval::update::helper {
namespace fs = std::filesystem;
namespace {

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// The entry's name as a relative path of plain segments, or nullopt.
std::optional<std::string> safe_entry_name(std::string name) {
  // Backslashes become slashes before the checks, so that the ".." in "a\..\b" is seen as a
  // segment.
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
  std::string_view rest = name;
  // One trailing slash marks a folder and is left out of the check, though the returned name keeps
  // it. "lib//" still fails: "lib/" remains, and its last segment is empty.
  if (rest.back() == '/') rest.remove_suffix(1);
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    std::string_view seg =
        rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return name;
}

// The Unix type and permission bits an archive made on Unix records; 0 when none.
mode_t unix_mode(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return 0;
  if (opsys != ZIP_OPSYS_UNIX) return 0;
  // The upper 16 bits hold the Unix mode: 0x81ED0000 gives octal 100755, a regular file with
  // permissions 0755.
  return static_cast<mode_t>(attributes >> 16);
}

Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return platform::os_failure(ec);
  return {};
}

Status extract_file(zip_t* za, zip_uint64_t index, const fs::path& target, unsigned perms) {
  if (auto made = make_dirs(target.parent_path()); !made) return made;
  platform::FileWriter out;
  if (auto opened = out.open(target, platform::WriteMode::CreateNew, perms); !opened) return opened;
  Status result;
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (zf == nullptr) {
    result = Err(zip_strerror(za));
  } else {
    char buf[64 * 1024];
    while (result) {
      zip_int64_t n = zip_fread(zf, buf, sizeof buf);
      if (n < 0) {
        result = Err(zip_file_strerror(zf));  // a CRC mismatch of a damaged archive ends here
      } else if (n == 0) {
        break;
      } else {
        result = out.write(std::string_view(buf, static_cast<std::size_t>(n)));
      }
    }
    zip_fclose(zf);
  }
  if (result) result = out.set_permissions(perms);
  // The writer is finished after a failure too, but its error counts only when nothing failed
  // earlier, so the first cause is the one reported.
  if (auto closed = out.finish(false); result && !closed) result = closed;
  return result;
}

}  // namespace

Status unpack_runtime_archive(const fs::path& zip_path, const fs::path& fresh) {
  int code = 0;
  Archive za(zip_open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code), zip_discard);
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The message has to be taken before `zip_error_fini`, which may free the text.
    Err failed(zip_error_strerror(&error));
    zip_error_fini(&error);
    return failed;
  }
  if (auto made = platform::make_folder(fresh, 0755); !made) return made;

  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_GUESS);
    if (raw == nullptr) return Err(zip_strerror(za.get()));
    auto name = safe_entry_name(raw);
    if (!name) return Err("archive entry outside the runtime folder: " + std::string(raw));
    mode_t mode = unix_mode(za.get(), i);
    mode_t type = mode & S_IFMT;
    // An archive without Unix modes has type 0, so there only the trailing slash tells a folder
    // from a file.
    bool is_dir = name->back() == '/' || type == S_IFDIR;
    // A link must not be created: with "lib" pointing to another folder, a later entry "lib/x"
    // would be written there although its name passed the check.
    if (type != 0 && type != S_IFREG && type != S_IFDIR)
      return Err("archive entry is no plain file: " + *name);
    const fs::path target = fresh / *name;
    // The mask drops the setuid, setgid and sticky bits. Files with no recorded permissions get
    // 0644 below.
    const unsigned perms = mode & 0777;
    Status placed = is_dir ? make_dirs(target) : extract_file(za.get(), i, target, perms != 0 ? perms : 0644);
    if (!placed) return Err(*name + ": " + placed.error());
  }
  return {};
}

}  // namespace korval::update::helper
