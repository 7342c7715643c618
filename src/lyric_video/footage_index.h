#pragma once
// index_footage: each chosen video probed for its length and sampled into
// small JPEG frames, kept in a per-user cache folder named by the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/command_context.h"

namespace korval::lyric_video {

struct FootageFrame {
  double time = 0;
  std::string path;
};

struct FootageItem {
  std::string path;
  std::string name;
  double duration = 0;
  std::vector<FootageFrame> frames;
  std::optional<std::string> error;
};

OJson to_json(const FootageItem& item);

// The length ffmpeg reports on its "Duration: hh:mm:ss.ss," line.
std::optional<double> parse_ffmpeg_duration(std::string_view ffmpeg_output);

// About two frames a second, 16 at least and 400 at most, never closer than 0.45 s.
struct FramePlan {
  std::uint64_t count = 16;
  double interval = 0.45;
};
FramePlan plan_frames(double duration);

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a64(std::string_view bytes);
// The path's hash, mixed with the file's size and modification second when
// they can be read: a changed file gets a new folder.
std::uint64_t footage_key(const std::string& path);
// <per-user cache>/korval-footage/<16 hexadecimal digits of the key>.
std::filesystem::path footage_folder(const std::string& path);

// Threads for the decoder of one extraction on `cores` cores, `sharing`
// being the files still to start (this one included), at most one per
// worker: a share of the cores each, since ffmpeg's own choice (a thread per
// core and one more) for every file at once makes the machine switch between
// several times as many threads as it has cores, and frame threads cost a
// quarter more work than one thread. 0 (ffmpeg's own choice) for the last
// file to start.
unsigned decoder_threads(unsigned cores, std::size_t sharing);

// The items in the order of `paths`; one file's failure is in its item.
std::vector<FootageItem> index_footage(const CommandContext& ctx, const std::filesystem::path& ffmpeg,
                                       const std::vector<std::string>& paths);

}  // namespace korval::lyric_video
