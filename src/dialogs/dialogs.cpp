/*
 * Holds the name rules of the file dialogs, working on text alone without looking at the disk.
 */
#include "dialogs/dialogs.h"

#include <algorithm>
#include <filesystem>

#include "base/text_util.h"

namespace korval::dialogs {

std::string default_save_name(const std::string& suggested, const SaveNameRule& rule) {
  std::string name = suggested;
  for (char& c : name) {
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|': c = '_'; break;
      default: break;
    }
  }
  // Tested after the replacement, so "/" counts as the name "_" and only blank input takes
  // empty_name.
  if (trim_unicode_whitespace(name).empty()) return rule.empty_name;
  for (const auto& ending : rule.kept_endings) {
    // With .mid and .midi kept, "a/b.MID" gives "a_b.MID", and "take.wav" gives "take.wav.mid".
    if (ends_with_ascii_ci(name, ending)) return name;
  }
  return name + rule.added_ending;
}

bool matches_filter(const std::string& file_name, const std::vector<std::string>& extensions) {
  // The added dot keeps "xmp3" from matching mp3; an empty list matches nothing.
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const std::string& ext) { return ends_with_ascii_ci(file_name, "." + ext); });
}

std::string with_default_extension(const std::string& path, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return path;
  std::filesystem::path p(path);
  // An extension outside the list is kept too.
  if (p.has_extension() && p.extension() != ".") return path;
  return path + "." + extensions.front();
}

}  // namespace korval::dialogs
