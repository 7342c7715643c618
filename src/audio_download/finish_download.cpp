#include <fmt/format.h>

#include <atomic>

#include "audio_download/audio_download.h"
#include "platform/directory.h"
#include "platform/file_modes.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/output_files.h"
#include "platform/process.h"

namespace korval::audio_download {
namespace fs = std::filesystem;
namespace {

std::atomic<unsigned> g_copy_serial{0};

// The working file replaces the target by one rename, so a failure anywhere
// leaves the user's old file as it was. Across file systems it is first
// copied to a hidden name beside the target and renamed from there.
Status move_onto(const fs::path& working, const fs::path& target) {
  // The working file is private (0600) in a private folder: in place it
  // takes the mode of the file it replaces, or the one a new file gets.
  platform::give_mode_of_replaced(working, target);
  auto renamed = platform::rename_on_one_file_system(working, target);
  if (!renamed) return renamed.err();
  if (*renamed == platform::Renamed::Done) return {};
  const fs::path beside =
      target.parent_path() / fmt::format(".{}.korval-{}-{}.tmp", target.filename().string(),
                                         platform::current_process_id(), g_copy_serial.fetch_add(1));
  if (auto copied = platform::copy_to_new_file(working, beside, 0600); !copied) return copied;
  platform::give_mode_of_replaced(beside, target);
  if (auto moved = platform::rename_entry(beside, target); !moved) {
    (void)platform::remove_file(beside.string());
    return moved;
  }
  (void)platform::remove_file(working.string());
  return {};
}

bool is_blank(std::uint32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

namespace detail {

bool looks_like_text_page(std::string_view head) {
  // A byte-order mark says how the text is written; blanks before the
  // first sign are skipped. A UTF-16 mark alone is no proof (an MPEG frame
  // may begin with the same two bytes): only the sign after it is.
  std::size_t unit = 1;
  bool big_endian = false;
  if (head.starts_with("\xEF\xBB\xBF")) {
    head.remove_prefix(3);
  } else if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
    unit = 2;
    big_endian = head[0] == '\xFE';
    head.remove_prefix(2);
  }
  for (std::size_t i = 0; i + unit <= head.size(); i += unit) {
    const auto lo = static_cast<unsigned char>(head[i + (big_endian ? 1 : 0)]);
    const auto hi = unit == 2 ? static_cast<unsigned char>(head[i + (big_endian ? 0 : 1)]) : 0u;
    const std::uint32_t c = lo | (hi << 8);
    if (is_blank(c)) continue;
    return c == '<' || c == '[' || c == '{';
  }
  return false;
}

}  // namespace detail

std::optional<Result<std::string>> settled(SaveResult&& saved) {
  if (saved) return Result<std::string>(std::move(*saved));
  if (saved.error().final) return Result<std::string>(Err(std::move(saved).error().text));
  return std::nullopt;
}

Result<fs::path, SaveFailure> writable_target(const fs::path& target) {
  auto dest = platform::resolve_write_target(target);
  if (!dest) return SaveFailure::at_target(fmt::format("保存到目标路径失败：{}", dest.error()));
  return *dest;
}

SaveResult finish_audio_download(const fs::path& working, const fs::path& target,
                                 const AudioDownloadSettings& settings) {
  const auto failed = [](std::string text) { return SaveFailure{std::move(text)}; };
  auto size = platform::file_size(working.string());
  if (!size) return failed(fmt::format("读取临时文件失败：{}", size.error()));
  if (*size < settings.min_size)
    return failed(fmt::format("下载文件过小（{} 字节），链接可能已失效或未就绪", *size));
  if (*size > settings.max_size) return failed(too_large_text(settings.max_size));

  platform::FileReader reader;
  if (auto opened = reader.open(working); !opened)
    return failed(fmt::format("打开临时文件失败：{}", opened.error()));
  char head[4096];
  auto got = reader.read_at(0, head, sizeof head);
  if (got && *got > 0 && detail::looks_like_text_page(std::string_view(head, *got)))
    return failed("服务器返回了错误页面，不是音频文件（链接可能过期）");

  // Only the working file moves: no other file beside the target is touched
  // (a "song.mp3.part" there is the user's own). A link is followed to the
  // file it names; a pipe, device or socket at the target is refused (looked
  // at again now: it may have appeared while the song was fetched), as a
  // rename would put the song in its place.
  auto dest = writable_target(target);
  if (!dest) return dest.error();
  // The working file stays whole when the move fails (a full disk at the
  // target): what failed is the target, which a new fetch would not change.
  if (auto moved = move_onto(working, *dest); !moved)
    return SaveFailure::at_target(fmt::format("保存到目标路径失败：{}", moved.error()));
  return target.string();
}

}  // namespace korval::audio_download
