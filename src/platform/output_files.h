#pragma once
// Files that a child process (ffmpeg, a script) writes for us, and names the
// program makes up for its own files.
//
// A child never writes over the file the user asked for: it writes a new
// temporary file beside it, which is renamed onto the target only once the
// child has succeeded. A failed, stopped or killed run leaves the old file
// whole; the temporary a crash left is recognised by its name (it carries
// the target's name and the writing process's id) and removed by the next
// write to that target.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "base/result.h"

namespace korval::platform {

// An input as ffmpeg must read it: always a local file, so a name such as
// "-version", "http://…" or "concat:a|b" cannot pick an option or a protocol.
std::string input_file_argument(const std::filesystem::path& path);

// An output as ffmpeg must write it: "file:" and the absolute path. A
// relative path is refused (it would land wherever the program happens to
// be started, and could read as an option or a protocol).
Result<std::string> output_file_argument(const std::filesystem::path& path);

// A file the user saves must be named by its whole path: a relative one
// would land in whatever folder the program happens to run in. The refusal
// is "保存路径必须是完整的绝对路径：{path}".
Status check_absolute_save_path(const std::filesystem::path& path);

// Whether `a` and `b` name one file (the same device and inode once links
// are followed); false when either cannot be read.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The file a write to `path` lands in: `path` itself, or the regular file
// its link names. A folder, pipe, device or dangling link is refused.
Result<std::filesystem::path> resolve_write_target(const std::filesystem::path& path);

// The temporary names of one target, ".{name}.korval-{pid}-XXXXXX{extension}"
// (or ".{name}.korval-{pid}-{n}.tmp" for a copy across file systems): the
// extension stays last, as ffmpeg picks its output format by it.
std::string temp_name_prefix(const std::filesystem::path& target);
// Removes the temporaries of `target` that a run of this user that is no
// longer running left in `target`'s folder: names of the two forms above
// only, with the writer's process id; any other ".{name}.korval-…" entry is
// left alone.
void remove_abandoned_temps(const std::filesystem::path& target);

// Where a small record of each staged output and file replacement is kept
// while its temporary exists (a file per temporary naming it), so that the
// temporaries of a run that was killed are found again in whatever folder it
// wrote to.
// None until the program names the folder (the composition root does).
void keep_staged_output_records(const std::filesystem::path& folder);
// Removes the temporaries the records of ended runs name, and those records.
void remove_abandoned_staged_outputs();

// The record of one temporary written beside its target (a staged output,
// a file replacement), kept while the temporary exists: a run killed
// mid-write leaves it, and a later start removes the temporary it names.
// Nothing is recorded before the program names the folder.
class TemporaryRecord {
 public:
  TemporaryRecord() = default;
  explicit TemporaryRecord(const std::filesystem::path& temp);
  TemporaryRecord(TemporaryRecord&& other) noexcept : record_(std::exchange(other.record_, {})) {}
  TemporaryRecord& operator=(TemporaryRecord&& other) noexcept;
  TemporaryRecord(const TemporaryRecord&) = delete;
  TemporaryRecord& operator=(const TemporaryRecord&) = delete;
  ~TemporaryRecord() { forget(); }
  // The temporary is gone (placed or removed): so is its record.
  void forget();

 private:
  std::filesystem::path record_;
};

// A child's output on its way to its target.
class StagedOutput {
 public:
  // `target` must be absolute. A link is followed to the regular file it
  // names; a folder, pipe or device is refused. Leftovers of crashed runs
  // for this target are removed, then a new empty temporary is made beside
  // it (with the group and mode of the file it replaces, else the mode the
  // umask gives a new file).
  static Result<StagedOutput> begin(const std::filesystem::path& target);
  // For a file that will take a free name in the folder of `first_name`
  // (placed with place_if_free): what is at `first_name` is not looked at;
  // leftovers of crashed runs for that name are removed.
  static Result<StagedOutput> begin_new(const std::filesystem::path& first_name);

  StagedOutput(StagedOutput&& other) noexcept;
  StagedOutput& operator=(StagedOutput&& other) noexcept;
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  // Removes the temporary unless it was placed.
  ~StagedOutput();

  // Where the written file will go (links resolved), and where it is written now.
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temp_path() const { return temp_; }
  // "file:" and the temporary's path, for the child's argument line.
  std::string argument() const { return "file:" + temp_.string(); }

  // Renames the written file onto the target, replacing what is there.
  Status replace_target();
  // Renames the written file to `path` (in the same folder) only when
  // nothing is there: false, and the file kept for another name, when the
  // name is taken.
  Result<bool> place_if_free(const std::filesystem::path& path);

 private:
  StagedOutput(std::filesystem::path target, std::filesystem::path temp, TemporaryRecord record)
      : target_(std::move(target)), temp_(std::move(temp)), record_(std::move(record)) {}
  static Result<StagedOutput> stage_beside(const std::filesystem::path& target);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  TemporaryRecord record_;
};

// Creates a new file in `dir` under the first name of `name_for(1)`,
// `name_for(2)`, ... that is free, exclusively (a file another run creates
// at the same moment is never opened, let alone emptied), and answers its
// path. Gives up after 10000 names.
Result<std::filesystem::path> create_unique_file(const std::filesystem::path& dir,
                                                 const std::function<std::string(unsigned)>& name_for,
                                                 unsigned permissions = 0666);

}  // namespace korval::platform
