/*
 * Builds the save dialog and the file name it proposes, so that the name always ends in one of the
 * four extensions the dialog filters by.
 */
#include "save_name.h"

#include "base/text_util.h"

namespace korval::audio_download {

std::string audio_save_name(const std::string& suggested) {
  std::string name = suggested;
  // Only ASCII bytes are replaced, so UTF-8 text stays whole: "a/b:c" becomes "a_b_c.mp3".
  for (char& c : name) {
    if (c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' ||
        c == '|')
      c = '_';
  }
  if (trim_unicode_whitespace(name).empty()) return "生成音乐.mp3";
  // Lowered only for the comparison: "Song.WAV" is kept as written.
  const std::string lower = ascii_lower(name);
  for (const char* ending : {".mp3", ".m4a", ".wav", ".mp4"}) {
    if (lower.ends_with(ending)) return name;
  }
  return name + ".mp3";
}

dialogs::DialogSpec audio_save_dialog(const std::string& suggested) {
  dialogs::DialogSpec spec;
  spec.mode = dialogs::DialogMode::Save;
  spec.title = "选择保存位置";
  spec.filter_name = "媒体文件";
  spec.filter_extensions = {"mp3", "m4a", "wav", "mp4"};
  spec.default_file_name = audio_save_name(suggested);
  return spec;
}

}  // namespace korval::audio_download
