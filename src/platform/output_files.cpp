#include "platform/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "base/text_util.h"
#include "platform/directory.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/folders.h"
#include "platform/work_entries.h"
#include "platform/file_modes.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace korval::platform {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kMaxUniqueNames = 10000;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id of the run that wrote the temporary whose name goes on
// with `rest` after the target's prefix: "{pid}-XXXXXX" followed by nothing
// or the target's extension (made by mkstemp), or "{pid}-{n}.tmp" (a copy
// across file systems). 0 for anything else: a name of another form is no
// temporary of this program's writes (the sample index's rollback link, a
// file of the user's), and is never removed.
long writer_of(std::string_view rest, std::string_view extension) {
  const auto dash = rest.find('-');
  // No dash (npos) is past nine digits too.
  if (dash > 9 || !all_digits(rest.substr(0, dash))) return 0;
  const std::string_view tail = rest.substr(dash + 1);
  const bool made_by_mkstemp =
      tail.size() >= 6 &&
      std::all_of(tail.begin(), tail.begin() + 6,
                  [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }) &&
      (tail.size() == 6 || tail.substr(6) == extension);
  const bool copy = tail.ends_with(".tmp") && all_digits(tail.substr(0, tail.size() - 4));
  if (!made_by_mkstemp && !copy) return 0;
  return std::stol(std::string(rest.substr(0, dash)));
}

// Renames without replacing: the kernel's own check where the file system
// has it, else a second name made exclusively and the first one dropped.
Result<bool> rename_if_free(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return os_failure(errno);
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return os_failure(errno);
  }
  ::unlink(from.c_str());
  return true;
}

std::mutex g_records_mu;
fs::path g_records_folder;
std::atomic<unsigned> g_record_serial{0};
constexpr std::uint64_t kRecordLimit = 64 * 1024;

fs::path records_folder() {
  const std::lock_guard lock(g_records_mu);
  return g_records_folder;
}

// A record naming `temp`, in the records folder; none when there is no
// folder or it cannot be written (the temporary is then only found by the
// next write to its target).
fs::path write_record(const fs::path& temp) {
  const fs::path folder = records_folder();
  if (folder.empty() || !ensure_private_folder(folder)) return {};
  const fs::path record = folder / fmt::format("{}-{}", ::getpid(), g_record_serial.fetch_add(1));
  FileWriter file;
  if (!file.open(record, WriteMode::CreateNew, 0600)) return {};
  const bool written = file.write(temp.string()).has_value();
  if (!file.finish(false) || !written) {
    (void)remove_file(record.string());
    return {};
  }
  return record;
}

// Whether `temp` is a staged output of the process `pid` (".{name}.korval-{pid}-…"):
// a record is only ever followed to such a file.
bool is_staged_name_of(const fs::path& temp, long pid) {
  const std::string name = temp.filename().string();
  return temp.is_absolute() && name.starts_with(".") &&
         name.find(fmt::format(".korval-{}-", pid)) != std::string::npos;
}

}  // namespace

void keep_staged_output_records(const fs::path& folder) {
  const std::lock_guard lock(g_records_mu);
  g_records_folder = folder;
}

void remove_abandoned_staged_outputs() {
  const fs::path folder = records_folder();
  if (folder.empty()) return;
  auto entries = list_folder(folder.string());
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    if (e.kind != EntryKind::File) continue;
    const long pid = process_id_after(e.name, "");
    if (pid <= 0 || pid == static_cast<long>(::getpid()) || process_running(pid)) continue;
    const fs::path record = folder / e.name;
    if (auto text = read_whole_file(record, kRecordLimit)) {
      const fs::path temp(*text);
      struct stat st {};
      if (is_staged_name_of(temp, pid) && ::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          st.st_uid == ::geteuid())
        (void)remove_file(temp.string());
    }
    (void)remove_file(record.string());
  }
}

TemporaryRecord::TemporaryRecord(const fs::path& temp) : record_(write_record(temp)) {}

TemporaryRecord& TemporaryRecord::operator=(TemporaryRecord&& other) noexcept {
  if (this != &other) {
    forget();
    record_ = std::move(other.record_);
  }
  return *this;
}

void TemporaryRecord::forget() {
  if (!record_.empty()) ::unlink(record_.c_str());
  record_.clear();
}

std::string input_file_argument(const fs::path& path) { return "file:" + path.string(); }

Result<std::string> output_file_argument(const fs::path& path) {
  if (!path.is_absolute()) return Err("输出路径必须是完整的绝对路径：" + quoted_argument(path.string()));
  return "file:" + path.string();
}

Status check_absolute_save_path(const fs::path& path) {
  if (!path.is_absolute()) return Err("保存路径必须是完整的绝对路径：" + quoted_argument(path.string()));
  return {};
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<fs::path> resolve_write_target(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return os_failure(errno);
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0) return os_failure(ENOENT);  // a dangling link
    return path;
  }
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return Err("目标不是普通文件（管道、设备或其他特殊文件），无法写入");
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  fs::path target = fs::canonical(path, ec);
  if (ec) return os_failure(ec);
  return target;
}

std::string temp_name_prefix(const fs::path& target) { return "." + target.filename().string() + ".korval-"; }

void remove_abandoned_temps(const fs::path& target) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string prefix = temp_name_prefix(target);
  const std::string extension = target.extension().string();
  auto entries = list_folder(dir.string());
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    if (e.kind != EntryKind::File || !e.name.starts_with(prefix)) continue;
    const long pid = writer_of(std::string_view(e.name).substr(prefix.size()), extension);
    // Only a temporary of a run that has ended: one of this process, or of
    // another one still running, is still being written.
    if (pid <= 0 || pid == static_cast<long>(::getpid()) || process_running(pid)) continue;
    const fs::path path = dir / e.name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    (void)remove_file(path.string());
  }
}

Result<StagedOutput> StagedOutput::begin(const fs::path& requested) {
  if (!requested.is_absolute())
    return Err("输出路径必须是完整的绝对路径：" + quoted_argument(requested.string()));
  auto resolved = resolve_write_target(requested);
  if (!resolved) return resolved.err();
  return stage_beside(*resolved);
}

Result<StagedOutput> StagedOutput::begin_new(const fs::path& first_name) {
  if (!first_name.is_absolute())
    return Err("输出路径必须是完整的绝对路径：" + quoted_argument(first_name.string()));
  return stage_beside(first_name);
}

Result<StagedOutput> StagedOutput::stage_beside(const fs::path& target) {
  remove_abandoned_temps(target);
  const std::string extension = target.extension().string();
  std::string tmpl =
      (target.parent_path() / (temp_name_prefix(target) + std::to_string(::getpid()) + "-XXXXXX" + extension))
          .string();
  const int fd = ::mkostemps(tmpl.data(), static_cast<int>(extension.size()), O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  // The mode of the file it replaces; a new file the one the umask gives.
  give_mode_of_replaced(fd, target);
  ::close(fd);
  TemporaryRecord record(tmpl);
  return StagedOutput(target, fs::path(tmpl), std::move(record));
}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      record_(std::move(other.record_)) {}

StagedOutput& StagedOutput::operator=(StagedOutput&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
    record_ = std::move(other.record_);
  }
  return *this;
}

StagedOutput::~StagedOutput() { discard(); }

void StagedOutput::discard() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  record_.forget();
}

Status StagedOutput::replace_target() {
  if (temp_.empty()) return os_failure(ENOENT);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return os_failure(errno);
  temp_.clear();
  record_.forget();
  return {};
}

Result<bool> StagedOutput::place_if_free(const fs::path& path) {
  if (temp_.empty()) return os_failure(ENOENT);
  auto placed = rename_if_free(temp_, path);
  if (placed && *placed) {
    temp_.clear();
    record_.forget();
  }
  return placed;
}

Result<fs::path> create_unique_file(const fs::path& dir, const std::function<std::string(unsigned)>& name_for,
                                    unsigned permissions) {
  for (unsigned n = 1; n <= kMaxUniqueNames; ++n) {
    const fs::path path = dir / name_for(n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(permissions));
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return os_failure(errno);
  }
  return os_failure(EEXIST);
}

}  // namespace korval::platform
