/*
 * Replaces files and folders one by one and records each success in `replaced_`, which rollback
 * undoes and commit uses to find the backups to delete. Folders made on the way are recorded too,
 * so that a rollback can remove them. No destructor settles an open update: the owner must call
 * commit or rollback.
 */
#include "replace_transaction.h"

#include <thread>

#include "platform/directory.h"
#include "platform/file_writer.h"

namespace korval::update::helper {
namespace fs = std::filesystem;

ReplaceTransaction::ReplaceTransaction(HelperTiming timing, std::string tag)
    : timing_(timing), tag_(std::move(tag)) {}

fs::path ReplaceTransaction::beside(const fs::path& p, const char* kind) const {
  // With tag "812", "/opt/app/run" and kind "new" give "/opt/app/.run.korval-new-812". Staying in
  // the target's folder keeps links and renames within one file system.
  return p.parent_path() / ("." + p.filename().string() + ".korval-" + kind + "-" + tag_);
}

void ReplaceTransaction::create_parents(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  // Collects the missing folders deepest first; the loop below runs backwards to make parents
  // before children. If only /a exists, /a/b/c gives {/a/b/c, /a/b}. The root is its own parent,
  // hence the break.
  for (fs::path d = dir; !d.empty() && !fs::exists(d, ec); d = d.parent_path()) {
    missing.push_back(d);
    if (d == d.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (platform::make_folder(*it, 0755)) created_dirs_.push_back(*it);
  }
}

Status ReplaceTransaction::try_replace(const fs::path& src, const fs::path& dest) {
  create_parents(dest.parent_path());
  const bool had_old = platform::entry_exists(dest);
  // The replaced file's mode (its execute bit above all), else the new one's.
  const unsigned mode = (had_old ? platform::permission_bits(dest) : std::nullopt)
                            .value_or(platform::permission_bits(src).value_or(0644));

  const fs::path tmp = beside(dest, "new");
  const fs::path backup = beside(dest, "old");
  // A target replaced earlier in this update already has its original kept.
  bool seen = false;
  for (const auto& r : replaced_) seen = seen || r.dest == dest;
  (void)platform::remove_file(tmp.string());
  if (auto copied = platform::copy_to_new_file(src, tmp, mode); !copied) return copied;
  if (had_old && !seen) {
    (void)platform::remove_file(backup.string());
    // A second name for the old file keeps it whole until the update is done.
    if (auto linked = platform::make_hard_link(dest, backup); !linked) {
      (void)platform::remove_file(tmp.string());
      return linked;
    }
  }
  if (auto moved = platform::rename_entry(tmp, dest); !moved) {
    (void)platform::remove_file(tmp.string());
    // When `seen` is true, the backup belongs to an earlier replacement and holds the only
    // original, so it has to stay.
    if (had_old && !seen) (void)platform::remove_file(backup.string());
    return moved;
  }
  // A repeated target gets no second record, since `had_old` must tell what was there before the
  // update, not before this step.
  if (!seen) replaced_.push_back({dest, backup, had_old, false});
  return {};
}

Status ReplaceTransaction::replace_file(const fs::path& src, const fs::path& dest) {
  // There is no pause after the last attempt: 40 attempts with a 500 ms delay sleep 39 times, 19.5
  // seconds for one file. The cause of each failure is dropped.
  for (int attempt = 1; attempt <= timing_.attempts; ++attempt) {
    if (try_replace(src, dest)) return {};
    if (attempt < timing_.attempts) std::this_thread::sleep_for(timing_.retry_delay);
  }
  return Err("无法替换 " + dest.string());
}

Status ReplaceTransaction::swap_folder(const fs::path& fresh, const fs::path& dest) {
  create_parents(dest.parent_path());
  const fs::path backup = beside(dest, "old");
  std::error_code ec;
  fs::remove_all(backup, ec);
  const bool had_old = platform::entry_exists(dest);
  if (had_old) {
    // A folder cannot be hard-linked like a file, so the old one is moved aside and `dest` is
    // briefly absent.
    if (auto moved = platform::rename_entry(dest, backup); !moved) return moved;
  }
  if (auto moved = platform::rename_entry(fresh, dest); !moved) {
    // Nothing is recorded yet, so rollback would not restore the old folder; it has to go back
    // here.
    if (had_old) (void)platform::rename_entry(backup, dest);
    return moved;
  }
  replaced_.push_back({dest, backup, had_old, true});
  return {};
}

std::vector<std::string> ReplaceTransaction::rollback() {
  std::vector<std::string> problems;
  auto note = [&](const fs::path& dest, const Status& step) {
    if (!step) problems.push_back("无法还原 " + dest.string() + "：" + step.error());
    return step.has_value();
  };
  // Goes newest first, undoing the steps in the reverse of the order they were made. A problem is
  // noted and the remaining records are still handled.
  for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it) {
    std::error_code ec;
    if (it->is_folder) {
      fs::path discard = beside(it->dest, "discard");
      fs::remove_all(discard, ec);
      // The new folder must leave the name first, as a folder cannot be renamed onto one with
      // contents. If that fails, the backup stays where it is.
      if (!note(it->dest, platform::rename_entry(it->dest, discard))) continue;
      fs::remove_all(discard, ec);
      if (it->had_old) note(it->dest, platform::rename_entry(it->backup, it->dest));
    } else if (it->had_old) {
      note(it->dest, platform::rename_entry(it->backup, it->dest));
    } else {
      note(it->dest, platform::remove_file(it->dest.string()));
    }
  }
  replaced_.clear();
  // Folders made for new files go again when they are left empty.
  for (auto it = created_dirs_.rbegin(); it != created_dirs_.rend(); ++it)
    (void)platform::remove_empty_folder(*it);
  created_dirs_.clear();
  return problems;
}

void ReplaceTransaction::commit() {
  for (const auto& r : replaced_) {
    // Without an old entry no backup was made.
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

}  // namespace korval::update::helper
