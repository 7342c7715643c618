#include "runtime_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_writer.h"
#include "platform/os_error.h"

namespace korval::update_helper {
namespace fs = std::filesystem;
namespace {

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// The entry's name as a relative path of plain segments, or nullopt.
std::optional<std::string> safe_entry_name(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
  std::string_view rest = name;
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
  return static_cast<mode_t>(attributes >> 16);
}

std::string make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return platform::os_error_text(ec);
  return {};
}

std::string extract_file(zip_t* za, zip_uint64_t index, const fs::path& target, mode_t perms) {
  if (std::string err = make_dirs(target.parent_path()); !err.empty()) return err;
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
  if (fd < 0) return platform::os_error_text(errno);
  std::string err;
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (zf == nullptr) {
    err = zip_strerror(za);
  } else {
    char buf[64 * 1024];
    while (err.empty()) {
      zip_int64_t n = zip_fread(zf, buf, sizeof buf);
      if (n < 0) {
        err = zip_file_strerror(zf);  // a CRC mismatch of a damaged archive ends here
      } else if (n == 0) {
        break;
      } else {
        if (!platform::write_all(fd, std::string_view(buf, static_cast<std::size_t>(n))))
          err = platform::os_error_text(errno);
      }
    }
    zip_fclose(zf);
  }
  if (err.empty() && ::fchmod(fd, perms) != 0) err = platform::os_error_text(errno);
  if (::close(fd) != 0 && err.empty()) err = platform::os_error_text(errno);
  return err;
}

}  // namespace

std::string unpack_runtime_archive(const fs::path& zip_path, const fs::path& fresh) {
  int code = 0;
  Archive za(zip_open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code), zip_discard);
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
  }
  if (::mkdir(fresh.c_str(), 0755) != 0) return platform::os_error_text(errno);

  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_GUESS);
    if (raw == nullptr) return zip_strerror(za.get());
    auto name = safe_entry_name(raw);
    if (!name) return "archive entry outside the runtime folder: " + std::string(raw);
    mode_t mode = unix_mode(za.get(), i);
    mode_t type = mode & S_IFMT;
    bool is_dir = name->back() == '/' || type == S_IFDIR;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) return "archive entry is no plain file: " + *name;
    const fs::path target = fresh / *name;
    std::string err;
    if (is_dir) {
      err = make_dirs(target);
    } else {
      mode_t perms = mode & 0777;
      err = extract_file(za.get(), i, target, perms != 0 ? perms : 0644);
    }
    if (!err.empty()) return *name + ": " + err;
  }
  return {};
}

}  // namespace korval::update_helper
