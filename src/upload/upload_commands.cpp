#include "upload/upload_commands.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/os_error.h"
#include "upload/audio_meta.h"
#include "upload/chunk_plan.h"

namespace korval {
namespace {

CommandResult calc_chunks(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return CommandResult::fail(platform::os_error_text(errno));
  return CommandResult::ok(upload::chunk_count(static_cast<std::uint64_t>(st.st_size)));
}

CommandResult read_audio_meta(const std::string& path) {
  auto meta = upload::read_audio_meta(path);
  if (auto* err = std::get_if<std::string>(&meta)) return CommandResult::fail(*err);
  return CommandResult::ok(upload::audio_meta_json(std::get<upload::AudioMeta>(meta)));
}

}  // namespace

void bind_upload_commands(CommandBindings& b) {
  b.bind("music_calc_chunks", [](const CommandContext&, const Args& a) { return calc_chunks(a.str("filePath")); });
  b.bind("music_read_audio_meta",
         [](const CommandContext&, const Args& a) { return read_audio_meta(a.str("filePath")); });
}

}  // namespace korval
