#include "lyric_video/pre_encode.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "lyric_video/lyric_ffmpeg.h"
#include "lyric_video/video_export.h"
#include "platform/directory.h"
#include "platform/ffmpeg_progress.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/held_input.h"
#include "platform/output_files.h"
#include "platform/piped_child.h"
#include "platform/stall_watch.h"

namespace fs = std::filesystem;

namespace korval::lyric_video {
namespace {

// Bytes read from the recording and written to ffmpeg at once.
constexpr std::size_t kFeedPiece = 1 << 20;

// How often the wait for ffmpeg's end looks at its progress.
constexpr std::chrono::milliseconds kEndLook{250};

// One recording's encoder. The feeder thread owns the reading, the writing
// and the end of the child; the others only move the fields under `mu`.
struct PreEncode {
  std::mutex mu;
  std::condition_variable changed;  // the feeder waits for bytes, the end or the stop
  std::condition_variable ended;    // whoever took the encoder out waits for `done`
  std::uint64_t size = 0;           // bytes the recording holds
  bool ending = false;              // no more bytes will come
  bool stopped = false;             // given up: kill the child, drop the video
  bool reaping = false;             // the feeder waits for the child's end: no kill after this
  bool succeeded = false;           // set by the feeder before it ends
  bool done = false;                // the feeder has reaped the child: the video is settled

  std::string recording;
  fs::path video;
  // The picture export's storyboard the video is composed with (none for
  // the plain export), each footage file's version as the encode began, and
  // the filter script, removed once ffmpeg has ended.
  std::vector<PictureExportClip> clips;
  std::vector<std::optional<platform::FileVersion>> footage;
  fs::path script;
  PreEncodeLimits limits;
  std::unique_ptr<platform::PipedChild> child;
  // ffmpeg's progress, from its report and its reads.
  std::shared_ptr<platform::StallWatch> watch;

  // The song's encoder, when the page named the song. Set while the
  // encoder is in the table, and after that touched only by whoever took it
  // out (the feeder too, when its feed ended without an export). Dropping it
  // ends and reaps its ffmpeg, then removes its file, unless an export took
  // the file.
  struct Song {
    std::string path;
    std::optional<platform::FileVersion> version;  // as its encode began
    std::optional<EncodedFile> output;
    std::unique_ptr<platform::PipedChild> child;  // declared after the file: it goes first
  };
  std::optional<Song> song;

  void feed();
  // Sends bytes [from, to) of the recording; false on any failure, a stall
  // of ffmpeg's or the stop.
  bool send(const platform::FileReader& file, std::uint64_t from, std::uint64_t to);
  // Waits for ffmpeg's end, ending it when it stalls or the encode is stopped.
  Result<int> await_child();
  bool stop_asked();
  // Waits until the feeder is done with the child.
  void wait_done();
  // The one way out of an encoder that no export finishes, taken by whoever
  // took it out of the table: its ffmpeg is ended (the feeder reaps it and
  // removes the video), and so is the song's, reaped, its file removed.
  void abandon();
};

bool PreEncode::stop_asked() {
  std::lock_guard lock(mu);
  return stopped;
}

bool PreEncode::send(const platform::FileReader& file, std::uint64_t from, std::uint64_t to) {
  // An ffmpeg that takes nothing and makes nothing for the stall limit would
  // hold the write, and the export that waits for it, for ever.
  const auto give_up = [this] { return watch->stalled() || stop_asked(); };
  std::string buf(kFeedPiece, '\0');
  while (from < to) {
    auto n = file.read_at(from, buf.data(),
                          static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kFeedPiece)));
    if (!n || *n == 0) return false;
    if (!child->write_all(std::string_view(buf.data(), *n), give_up)) return false;
    from += *n;
  }
  return true;
}

Result<int> PreEncode::await_child() {
  // The limit runs from the end of its input: encoding what is left shows
  // in its report.
  watch->progressed();
  while (!child->exits_within(kEndLook)) {
    if (watch->stalled() || stop_asked()) child->kill();
  }
  return child->wait();
}

void PreEncode::wait_done() {
  std::unique_lock lock(mu);
  ended.wait(lock, [this] { return done; });
}

void PreEncode::abandon() {
  {
    std::lock_guard lock(mu);
    stopped = true;
    // A write to the child, or the wait for its end, ends now rather than
    // at the feeder's next look.
    if (!reaping) child->kill();
    changed.notify_one();
  }
  song.reset();
}

std::shared_ptr<PreEncode> take(const std::string& recording, const PreEncode* only = nullptr);

void PreEncode::feed() {
  platform::FileReader file;
  bool fed_all = static_cast<bool>(file.open(recording));
  std::uint64_t fed = 0;
  while (fed_all) {
    std::unique_lock lock(mu);
    // No new bytes for the idle limit: the page gave the recording up (a
    // failed draw or write).
    const bool woken = changed.wait_for(lock, limits.idle, [&] { return stopped || ending || size > fed; });
    if (!woken || stopped) {
      fed_all = false;
      break;
    }
    const std::uint64_t upto = size;
    if (ending && fed == upto) break;
    lock.unlock();
    // ffmpeg has bytes to take from now on: the stall limit runs from here,
    // not from the page's last piece.
    watch->progressed();
    if (!send(file, fed, upto)) fed_all = false;
    fed = upto;
  }
  child->close_input();
  {
    std::lock_guard lock(mu);
    // Given up: the child is ended now rather than left to encode for nothing.
    if (!fed_all || stopped) child->kill();
    reaping = true;
  }
  auto code = await_child();
  if (!script.empty()) (void)platform::remove_file(script.string());
  // Every feed ends here. One that an export or a discard did not take out
  // of the table first (the idle limit, a stall of ffmpeg's, a failed read
  // or write, an ffmpeg that ended early) is finished by no one else: it
  // takes itself out and is abandoned, so no encoder, file or entry of it
  // stays behind.
  const auto self = take(recording, this);
  {
    std::lock_guard lock(mu);
    auto size_written = platform::file_size(video.string());
    succeeded = !self && fed_all && !stopped && code && *code == 0 && size_written && *size_written > 0;
    if (!succeeded) (void)platform::remove_file(video.string());
    done = true;
  }
  ended.notify_all();
  if (self) abandon();
}

struct Encoders {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<PreEncode>> by_recording;
};

// Never destroyed: a feeder thread still running as the program ends must
// not be joined or destroyed then (its child is ended with the program's
// other children, and the folder removed with the recordings).
Encoders& encoders() {
  static auto* e = new Encoders;
  return *e;
}

// A new file of this run's own beside the recording, named after it.
std::optional<fs::path> file_beside(const std::string& recording, const std::string& suffix,
                                    const std::string& extension) {
  const fs::path rec(recording);
  const std::string stem = rec.stem().string();
  auto made = platform::create_unique_file(
      rec.parent_path(),
      [&](unsigned n) {
        return n == 1 ? fmt::format("{}-{}.{}", stem, suffix, extension)
                      : fmt::format("{}-{}-{}.{}", stem, suffix, n, extension);
      },
      0600);
  if (!made) return std::nullopt;
  return *made;
}

// Waits for the song's encoder, if any, and forgets it: its file when it is
// the song asked for, as it was when its encode began, and ffmpeg made it;
// else nothing (the file goes with the encoder).
std::optional<EncodedFile> finish_song(std::optional<PreEncode::Song>& song, const std::string& wanted,
                                       std::chrono::milliseconds wait) {
  if (!song) return std::nullopt;
  PreEncode::Song ending = std::move(*song);
  song.reset();
  // Another song, or none asked for: its encode is of no use. One that is
  // still not done after the wait (a song takes seconds) is given up too:
  // the mux encodes the song itself.
  if (ending.path != wanted || !ending.child->exits_within(wait)) return std::nullopt;
  auto code = ending.child->wait();
  if (!code || *code != 0) return std::nullopt;
  auto size = platform::file_size(ending.output->path().string());
  if (!size || *size == 0 || !ending.version || platform::file_version(ending.path) != ending.version)
    return std::nullopt;
  return std::move(ending.output);
}

bool has_footage_path(const PictureExportClip& clip) { return !clip.path.empty(); }

// The storyboard asked for is the one composed, its footage as it was then.
bool composed_with(const PreEncode& encoder, const std::vector<PictureExportClip>& clips) {
  if (encoder.clips != clips) return false;
  std::size_t next = 0;
  for (const auto& clip : clips) {
    if (!has_footage_path(clip)) continue;
    const auto& then = encoder.footage[next++];
    if (!then || platform::file_version(clip.path) != then) return false;
  }
  return true;
}

// Starts ffmpeg with `spec`, its input the recording as the feeder sends it,
// and files the encoder under the recording. Answers whether it started.
bool start_encoder(const std::shared_ptr<PreEncode>& encoder, platform::ChildSpec spec) {
  // ffmpeg reports its progress, as every ffmpeg run of ours does.
  spec.args = joined_args(platform::ffmpeg_progress_options(), spec.args);
  auto started = platform::PipedChild::start(spec, platform::ChildInput::Pipe);
  if (!started) return false;
  encoder->child = std::move(*started);
  platform::drain_in_background(encoder->child->release_stderr());
  encoder->watch = std::make_shared<platform::StallWatch>(encoder->child->pid(), encoder->limits.stall);
  platform::watch_ffmpeg_progress(encoder->child->release_stdout(), encoder->watch);
  Encoders& e = encoders();
  {
    // Filed before the feeder starts: one that gives up at once finds
    // itself in the table.
    std::lock_guard lock(e.mu);
    e.by_recording[encoder->recording] = encoder;
  }
  try {
    // Not joined: whoever takes the encoder out waits for `done`.
    std::thread([encoder] { encoder->feed(); }).detach();
  } catch (const std::system_error&) {
    (void)take(encoder->recording, encoder.get());
    return false;  // the child is ended as it goes
  }
  return true;
}

// Takes the encoders of `recording` out of the table (only when they are
// `only`, if given): the caller then owns the song's.
std::shared_ptr<PreEncode> take(const std::string& recording, const PreEncode* only) {
  Encoders& e = encoders();
  std::lock_guard lock(e.mu);
  auto it = e.by_recording.find(recording);
  if (it == e.by_recording.end() || (only != nullptr && it->second.get() != only)) return nullptr;
  auto found = std::move(it->second);
  e.by_recording.erase(it);
  return found;
}

}  // namespace

std::vector<std::string> pre_encode_args(const std::string& output_argument) {
  std::vector<std::string> args = {"-nostdin", "-y", "-f", "matroska", "-i", "pipe:0", "-map", "0:v:0"};
  const auto& encoder = video_encoder_args();
  args.insert(args.end(), encoder.begin(), encoder.end());
  args.insert(args.end(), {"-f", "mp4", output_argument});
  return args;
}

std::vector<std::string> song_pre_encode_args(const std::string& song, const std::string& output_argument) {
  std::vector<std::string> args = {"-nostdin", "-y", "-i", file_input(song), "-map", "0:a:0"};
  const auto& encoder = audio_encoder_args();
  args.insert(args.end(), encoder.begin(), encoder.end());
  args.insert(args.end(), {"-f", "mp4", output_argument});
  return args;
}

void start_pre_encode(const fs::path& ffmpeg, const std::string& recording, const PreEncodeLimits& limits) {
  if (ffmpeg.empty()) return;
  // In the recording's private folder: removed with it when the program ends,
  // and by the next start after a crash.
  auto made = file_beside(recording, "video", "mp4");
  if (!made) return;
  auto encoder = std::make_shared<PreEncode>();
  encoder->recording = recording;
  encoder->video = *made;
  encoder->limits = limits;
  platform::ChildSpec spec;
  spec.program = ffmpeg;
  spec.args = pre_encode_args("file:" + made->string());
  if (!start_encoder(encoder, std::move(spec))) (void)platform::remove_file(made->string());
}

std::vector<std::string> picture_pre_encode_args(const std::vector<PictureExportClip>& clips,
                                                 const std::string& script,
                                                 const std::string& output_argument) {
  std::vector<std::string> args = joined_args({"-nostdin", "-y"}, picture_clip_inputs(clips));
  args.insert(args.end(),
              {"-f", "matroska", "-i", "pipe:0", "-filter_complex_script", script, "-map", "[out]"});
  const auto& encoder = video_encoder_args();
  args.insert(args.end(), encoder.begin(), encoder.end());
  args.insert(args.end(), {"-f", "mp4", output_argument});
  return args;
}

void start_picture_pre_encode(const fs::path& ffmpeg, const std::string& recording,
                              const std::vector<PictureExportClip>& clips, const PreEncodeLimits& limits) {
  if (ffmpeg.empty() || clips.empty()) return;
  auto encoder = std::make_shared<PreEncode>();
  encoder->recording = recording;
  encoder->limits = limits;
  encoder->clips = clips;
  // ffmpeg reads the footage files opened and checked here, whatever their
  // names point to by then; their versions tell the export whether they
  // changed meanwhile.
  std::vector<std::string> paths;
  for (const auto& clip : clips) {
    if (!has_footage_path(clip)) continue;
    paths.push_back(clip.path);
    encoder->footage.push_back(platform::file_version(clip.path));
  }
  auto held = platform::HeldInputs::open(paths);
  if (!held) return;
  std::vector<PictureExportClip> held_clips = clips;
  std::size_t next = 0;
  for (auto& clip : held_clips) {
    if (has_footage_path(clip)) clip.path = held->child_path(next++);
  }
  // The video and the filter script in the recording's private folder (a
  // planted script in a shared folder could steer ffmpeg's filters).
  auto video = file_beside(recording, "video", "mp4");
  if (!video) return;
  auto script = file_beside(recording, "edit", "txt");
  platform::FileWriter script_file;
  if (!script || !script_file.open(*script, platform::WriteMode::Replace, 0600) ||
      !script_file.write(picture_filter_script(clips)) || !script_file.finish(false)) {
    (void)platform::remove_file(video->string());
    if (script) (void)platform::remove_file(script->string());
    return;
  }
  encoder->video = *video;
  encoder->script = *script;
  platform::ChildSpec spec;
  spec.program = ffmpeg;
  spec.args = picture_pre_encode_args(held_clips, script->string(), "file:" + video->string());
  spec.inherited_fds = held->fds();
  if (!start_encoder(encoder, std::move(spec))) {
    (void)platform::remove_file(video->string());
    (void)platform::remove_file(script->string());
  }
}

void start_song_pre_encode(const fs::path& ffmpeg, const std::string& recording, const std::string& song) {
  if (ffmpeg.empty()) return;
  // A pipe or device named like a song would hold ffmpeg for ever: ffmpeg
  // reads the file that was opened and checked here, whatever the name
  // points to by then.
  auto held = platform::HeldInput::open(song);
  if (!held) return;
  Encoders& e = encoders();
  std::lock_guard lock(e.mu);
  auto it = e.by_recording.find(recording);
  if (it == e.by_recording.end() || it->second->song) return;
  auto made = file_beside(recording, "song", "m4a");
  if (!made) return;
  PreEncode::Song encode{song, platform::file_version(song), EncodedFile(*made), nullptr};
  platform::ChildSpec spec;
  spec.program = ffmpeg;
  spec.args = song_pre_encode_args(held->child_path(), "file:" + made->string());
  spec.inherited_fds = {held->fd()};
  auto started = platform::PipedChild::start(spec, platform::ChildInput::DevNull);
  if (!started) return;  // the file goes with `encode`
  encode.child = std::move(*started);
  platform::drain_in_background(encode.child->release_stderr());
  it->second->song.emplace(std::move(encode));
}

void pre_encode_appended(const std::string& recording, std::uint64_t count) {
  std::shared_ptr<PreEncode> encoder;
  {
    Encoders& e = encoders();
    std::lock_guard lock(e.mu);
    auto it = e.by_recording.find(recording);
    if (it == e.by_recording.end()) return;
    encoder = it->second;
  }
  std::lock_guard lock(encoder->mu);
  encoder->size += count;
  encoder->changed.notify_one();
}

EncodedFile::~EncodedFile() {
  if (!path_.empty()) (void)platform::remove_file(path_.string());
}

PreEncoded finish_pre_encode(const std::string& recording, const std::string& song,
                             std::chrono::milliseconds song_wait,
                             const std::vector<PictureExportClip>& clips) {
  auto encoder = take(recording);
  if (!encoder) return {};
  {
    std::lock_guard lock(encoder->mu);
    if (auto size = platform::file_size(recording)) encoder->size = std::max(encoder->size, *size);
    encoder->ending = true;
    encoder->changed.notify_one();
  }
  PreEncoded done{std::nullopt, finish_song(encoder->song, song, song_wait)};
  encoder->wait_done();
  if (encoder->succeeded) {
    done.video.emplace(encoder->video);
    // Composed with another storyboard, or none: of no use to this export.
    if (!composed_with(*encoder, clips)) done.video.reset();
  }
  return done;
}

void discard_pre_encode(const std::string& recording) {
  auto encoder = take(recording);
  if (!encoder) return;
  encoder->abandon();
  encoder->wait_done();
}

bool pre_encode_filed(const std::string& recording) {
  Encoders& e = encoders();
  std::lock_guard lock(e.mu);
  return e.by_recording.count(recording) != 0;
}

}  // namespace korval::lyric_video
