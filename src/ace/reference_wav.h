#pragma once
// The reference song as a 16-bit stereo WAV of at most 240 s, made by ffmpeg.
#include <chrono>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace korval::ace {

// The WAV's bytes, or "无法启动 ffmpeg：…", "原曲转 wav 失败：<last 240
// characters of ffmpeg's error output>", "读取转码结果失败：…". The file is
// written in a private folder of ours under `temp_parent` and removed, with
// its folder, before this returns.
Result<std::string> convert_to_reference_wav(const std::filesystem::path& ffmpeg,
                                             const std::filesystem::path& input, const std::string& rate,
                                             const std::filesystem::path& temp_parent,
                                             std::chrono::milliseconds time_limit,
                                             std::chrono::milliseconds stall_limit);

}  // namespace korval::ace
