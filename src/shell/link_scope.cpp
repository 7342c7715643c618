#include "shell/link_scope.h"

#include <regex>

namespace korval::shell {

bool shell_open_allowed(const std::string& address) {
  static const std::regex kScope(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(address, kScope);
}

bool opener_url_allowed(const std::string& url) {
  for (const char* prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace korval::shell
