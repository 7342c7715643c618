#include "lyric_video/recording_files.h"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "lyric_video/pre_encode.h"
#include "lyric_video/unix_time.h"
#include "platform/directory.h"
#include "platform/file_writer.h"
#include "platform/folders.h"
#include "platform/output_files.h"
#include "platform/work_entries.h"

namespace fs = std::filesystem;

namespace korval::lyric_video {
namespace {

// The private folder and the paths issued in it, shared by the commands of
// every export of this run.
struct Recordings {
  std::mutex mu;
  fs::path folder;
  // Held for the run: another running program leaves it alone, and this
  // program's end removes it with the recordings left in it.
  platform::HeldWorkEntry held;
  std::set<std::string> issued;
};

Recordings& recordings() {
  static Recordings r;
  return r;
}

}  // namespace

Result<std::string> open_recording() {
  Recordings& r = recordings();
  std::lock_guard lock(r.mu);
  if (r.folder.empty() || !platform::is_folder(r.folder.string())) {
    auto made = platform::make_private_temp_dir(platform::temp_dir(), "korval-lyric-");
    if (!made) return made.err();
    r.folder = *made;
    if (auto held = platform::HeldWorkEntry::hold(r.folder)) r.held = std::move(*held);
  }
  // Exports started in the same millisecond get names of their own: a
  // shared name would mix two recordings, and the first export to finish
  // would delete the other's.
  const auto millis = unix_millis();
  auto made = platform::create_unique_file(
      r.folder,
      [millis](unsigned n) {
        return n == 1 ? fmt::format("korval-lyric-{}.webm", millis)
                      : fmt::format("korval-lyric-{}-{}.webm", millis, n);
      },
      0600);
  if (!made) return made.err();
  const std::string path = made->string();
  r.issued.insert(path);
  return path;
}

Result<std::unique_ptr<RecordingAppend>> RecordingAppend::open(const std::string& path) {
  if (!is_issued_recording(path)) return Err(kNotARecording);
  std::unique_ptr<RecordingAppend> a(new RecordingAppend(path));
  if (auto opened = a->file_.open(path, platform::WriteMode::Append, 0600); !opened) return opened.err();
  return a;
}

Status RecordingAppend::write(std::string_view bytes) {
  if (auto written = file_.write(bytes); !written) return written;
  written_ += bytes.size();
  return {};
}

RecordingAppend::~RecordingAppend() {
  // The file holds bytes the encoder was never told of, or lacks some the
  // page meant to send: the page has given the export up.
  if (!finished_) discard_pre_encode(path_);
}

Status RecordingAppend::finish() {
  if (auto closed = file_.finish(false); !closed) return closed;
  finished_ = true;
  pre_encode_appended(path_, written_);
  return {};
}

Status append_to_recording(const std::string& path, std::string_view bytes) {
  auto file = RecordingAppend::open(path);
  if (!file) return file.err();
  if (auto written = (*file)->write(bytes); !written) return written;
  return (*file)->finish();
}

bool is_issued_recording(const std::string& path) {
  Recordings& r = recordings();
  std::lock_guard lock(r.mu);
  return r.issued.count(path) != 0;
}

void discard_recording(const std::string& path) {
  {
    Recordings& r = recordings();
    std::lock_guard lock(r.mu);
    if (r.issued.erase(path) == 0) return;
    (void)platform::remove_file(path);
  }
  // Waits for the encoders' end: outside the lock, which every recording's
  // commands share.
  discard_pre_encode(path);
}

void remove_recording_leftovers(const fs::path& temp_dir) {
  platform::remove_unheld_work_entries(
      temp_dir, [](std::string_view name) { return name.starts_with("korval-lyric-"); });
}

}  // namespace korval::lyric_video
