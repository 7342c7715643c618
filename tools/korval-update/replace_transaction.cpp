#include "replace_transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/file_writer.h"
#include "platform/os_error.h"

namespace korval::update_helper {
namespace fs = std::filesystem;
namespace {

std::string errno_text() { return platform::os_error_text(errno); }

// Copies the bytes of src into a new file at dest with the given mode and
// flushes them to disk.
bool copy_new_file(const fs::path& src, const fs::path& dest, mode_t mode, std::string& why) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    why = errno_text();
    return false;
  }
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    why = errno_text();
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[64 * 1024];
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!platform::write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) ok = false;
  }
  if (ok && (::fchmod(out, mode) != 0 || ::fsync(out) != 0)) ok = false;
  if (!ok) why = errno_text();
  ::close(in);
  if (::close(out) != 0 && ok) {
    why = errno_text();
    ok = false;
  }
  if (!ok) ::unlink(dest.c_str());
  return ok;
}

}  // namespace

ReplaceTransaction::ReplaceTransaction(HelperTiming timing, std::string tag)
    : timing_(timing), tag_(std::move(tag)) {}

fs::path ReplaceTransaction::beside(const fs::path& p, const char* kind) const {
  return p.parent_path() / ("." + p.filename().string() + ".korval-" + kind + "-" + tag_);
}

void ReplaceTransaction::create_parents(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path d = dir; !d.empty() && !fs::exists(d, ec); d = d.parent_path()) {
    missing.push_back(d);
    if (d == d.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0755) == 0) created_dirs_.push_back(*it);
  }
}

bool ReplaceTransaction::try_replace(const fs::path& src, const fs::path& dest, std::string& why) {
  create_parents(dest.parent_path());
  struct stat old_st {};
  const bool had_old = ::lstat(dest.c_str(), &old_st) == 0;
  mode_t mode = 0644;
  struct stat followed {};
  if (had_old && ::stat(dest.c_str(), &followed) == 0)
    mode = followed.st_mode & 0777;
  else if (struct stat src_st{}; ::stat(src.c_str(), &src_st) == 0)
    mode = src_st.st_mode & 0777;

  const fs::path tmp = beside(dest, "new");
  const fs::path backup = beside(dest, "old");
  // A target replaced earlier in this update already has its original kept.
  bool seen = false;
  for (const auto& r : replaced_) seen = seen || r.dest == dest;
  ::unlink(tmp.c_str());
  if (!copy_new_file(src, tmp, mode, why)) return false;
  if (had_old && !seen) {
    ::unlink(backup.c_str());
    // A second name for the old file keeps it whole until the update is done.
    if (::link(dest.c_str(), backup.c_str()) != 0) {
      why = errno_text();
      ::unlink(tmp.c_str());
      return false;
    }
  }
  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    why = errno_text();
    ::unlink(tmp.c_str());
    if (had_old && !seen) ::unlink(backup.c_str());
    return false;
  }
  if (!seen) replaced_.push_back({dest, backup, had_old, false});
  return true;
}

std::string ReplaceTransaction::replace_file(const fs::path& src, const fs::path& dest) {
  std::string why;
  for (int attempt = 1; attempt <= timing_.attempts; ++attempt) {
    if (try_replace(src, dest, why)) return {};
    if (attempt < timing_.attempts) std::this_thread::sleep_for(timing_.retry_delay);
  }
  return "无法替换 " + dest.string();
}

std::string ReplaceTransaction::swap_folder(const fs::path& fresh, const fs::path& dest) {
  create_parents(dest.parent_path());
  const fs::path backup = beside(dest, "old");
  std::error_code ec;
  fs::remove_all(backup, ec);
  const bool had_old = fs::exists(fs::symlink_status(dest, ec));
  if (had_old && ::rename(dest.c_str(), backup.c_str()) != 0) return errno_text();
  if (::rename(fresh.c_str(), dest.c_str()) != 0) {
    std::string why = errno_text();
    if (had_old) ::rename(backup.c_str(), dest.c_str());
    return why;
  }
  replaced_.push_back({dest, backup, had_old, true});
  return {};
}

std::vector<std::string> ReplaceTransaction::rollback() {
  std::vector<std::string> problems;
  for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it) {
    std::error_code ec;
    if (it->is_folder) {
      fs::path discard = beside(it->dest, "discard");
      fs::remove_all(discard, ec);
      if (::rename(it->dest.c_str(), discard.c_str()) != 0) {
        problems.push_back("无法还原 " + it->dest.string() + "：" + errno_text());
        continue;
      }
      fs::remove_all(discard, ec);
      if (it->had_old && ::rename(it->backup.c_str(), it->dest.c_str()) != 0) {
        problems.push_back("无法还原 " + it->dest.string() + "：" + errno_text());
      }
    } else if (it->had_old) {
      if (::rename(it->backup.c_str(), it->dest.c_str()) != 0) {
        problems.push_back("无法还原 " + it->dest.string() + "：" + errno_text());
      }
    } else if (::unlink(it->dest.c_str()) != 0) {
      problems.push_back("无法还原 " + it->dest.string() + "：" + errno_text());
    }
  }
  replaced_.clear();
  // Folders made for new files go again when they are left empty.
  for (auto it = created_dirs_.rbegin(); it != created_dirs_.rend(); ++it) ::rmdir(it->c_str());
  created_dirs_.clear();
  return problems;
}

void ReplaceTransaction::commit() {
  for (const auto& r : replaced_) {
    if (!r.had_old) continue;
    std::error_code ec;
    if (r.is_folder)
      fs::remove_all(r.backup, ec);
    else
      fs::remove(r.backup, ec);
  }
  replaced_.clear();
  created_dirs_.clear();
}

}  // namespace korval::update_helper
