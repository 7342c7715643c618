#include "update/installer_name.h"

#include "base/text_util.h"

namespace korval::update {

std::string installer_file_name(std::string_view url) {
  std::size_t slash = url.rfind('/');
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  last = last.substr(0, last.find('?'));
  std::string name(last);
  for (char& c : name) {
    switch (c) {
      case '"':
      case '*':
      case ':':
      case '<':
      case '>':
      case '?':
      case '|':
      case '\0': c = '_'; break;
      default: break;
    }
  }
  // "." and ".." would name the temporary folder or its parent, not a file in it.
  if (trim_unicode_whitespace(name).empty() || name == "." || name == "..") return "update_installer.exe";
  return name;
}

}  // namespace korval::update
