#pragma once
// Preview clips: one short MP3 per audio file of a folder, cut by ffmpeg.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "platform/held_input.h"
#include "platform/process.h"

namespace korval::tracks {

struct PreviewResult {
  std::uint64_t index = 0;
  std::string file_name;
  std::string preview_path;
  bool success = false;
  std::optional<std::string> error;
};
OJson preview_result_json(const PreviewResult& r);

// The limits of one clip's ffmpeg: its whole run, and the longest it may
// go without progress.
struct ClipLimits {
  std::chrono::milliseconds time;
  std::chrono::milliseconds stall;
};

// One ffmpeg run: `duration` seconds from `start` of the source's audio (as
// opened and checked), written as a VBR MP3 carrying the program's `mark` to
// `output_argument` (the "file:" argument of a new temporary file).
Result<platform::RunResult> cut_preview_clip(const std::filesystem::path& ffmpeg,
                                             const platform::HeldInput& source, const std::string& start,
                                             const std::string& duration, const std::string& mark,
                                             const std::string& output_argument, const ClipLimits& limits);

struct PreviewRequest {
  std::string folder;
  std::uint64_t start_sec = 0;
  std::uint64_t duration_sec = 0;
  std::optional<std::string> output_dir;
};

// Cuts the clips one after another and sends "preview-done" for each before
// the next starts; answers the list of results. A clip replaces only the
// program's own earlier clip of the same source, else takes the next free
// name; one that holds no playable audio fails on its own row.
CommandResult generate_previews(const CommandContext& ctx, const PreviewRequest& request,
                                std::chrono::milliseconds clip_time_limit);

}  // namespace korval::tracks
