#pragma once
// Files and folders the program makes for a piece of work in a shared place
// (the temporary folder, the runtime's model folder): a working download, a
// run's private recording folder. While the work runs, the entry is held (an
// exclusive lock on an open descriptor of it, which the kernel drops when the
// process ends, however it ends), so another running instance of the program
// leaves it alone; the program's end removes what it still holds; and the
// next start removes what a program that crashed left, once no one holds it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korval::platform {

class HeldWorkEntry {
 public:
  HeldWorkEntry() = default;
  // Holds `path`, a file or folder this run has just made (not a link).
  static Result<HeldWorkEntry> hold(const std::filesystem::path& path);
  // Lets go of it: the work has moved or removed it by then.
  ~HeldWorkEntry();
  HeldWorkEntry(HeldWorkEntry&& other) noexcept;
  HeldWorkEntry& operator=(HeldWorkEntry&& other) noexcept;
  HeldWorkEntry(const HeldWorkEntry&) = delete;
  HeldWorkEntry& operator=(const HeldWorkEntry&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  void release();
  std::filesystem::path path_;
  int fd_ = -1;
};

// Removes every entry this process still holds (files, and folders with
// what is in them). Called as the program ends, after its children ended.
void remove_held_work_entries();

// The process id a work entry's name carries, 0 when it carries none.
using WriterOfName = std::function<long(std::string_view name)>;

// Removes the entries of `folder` whose names `matches` accepts, that belong
// to this user, are no link, are held by no running program, and were not
// changed within `young` (a program that has just made one takes a moment
// to hold it), unless `writer` reads a process id from the name and that
// process has ended. Nothing is reported: what cannot be removed stays.
void remove_unheld_work_entries(const std::filesystem::path& folder,
                                const std::function<bool(std::string_view)>& matches,
                                std::chrono::seconds young = std::chrono::seconds(5),
                                const WriterOfName& writer = {});

// The digits that follow `prefix` up to the next "-" in `name`, as a process
// id ("korval-edit-1234-Ab12Cd" → 1234); 0 when there are none.
long process_id_after(std::string_view name, std::string_view prefix);

// A new private folder (0700) in a shared place, named `{prefix}{pid}-XXXXXX`
// and held while it lives; dropping it removes it with what is in it. The
// program's end removes it if it is still there, and after a crash a later
// run's sweep of `prefix` (remove_work_folders_of_ended_runs) does.
class PrivateWorkFolder {
 public:
  static Result<PrivateWorkFolder> make(const std::filesystem::path& parent, const std::string& prefix);
  const std::filesystem::path& path() const { return held_.path(); }
  ~PrivateWorkFolder();
  PrivateWorkFolder(PrivateWorkFolder&&) noexcept = default;
  PrivateWorkFolder& operator=(PrivateWorkFolder&& other) noexcept;
  PrivateWorkFolder(const PrivateWorkFolder&) = delete;
  PrivateWorkFolder& operator=(const PrivateWorkFolder&) = delete;

 private:
  explicit PrivateWorkFolder(HeldWorkEntry held) : held_(std::move(held)) {}
  void remove();
  HeldWorkEntry held_;
};
// Removes what make_held_private_folder made with `prefix` in `parent` for
// runs that have ended and hold it no longer.
void remove_work_folders_of_ended_runs(const std::filesystem::path& parent, const std::string& prefix);

// The clean-ups of the program's components: each removes what a crashed
// run left in its own places. They run once soon after the start (off the
// window's thread) and again as the program ends.
void add_leftover_sweep(std::function<void()> sweep);
void run_leftover_sweeps();

}  // namespace korval::platform
