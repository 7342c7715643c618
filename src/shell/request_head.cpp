#include "shell/request_head.h"

#include <openssl/crypto.h>

#include <string>

namespace korval::shell {
namespace {

HeadOwner owner_of_line(std::string_view line, std::string_view token) {
  // "<method> <target> HTTP/1.x": the target of the page's own addresses is
  // "/<token>/<path>". Compared in constant time, as the server compares it.
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return HeadOwner::Stranger;
  const std::string_view target = line.substr(space + 1);
  const std::string prefix = "/" + std::string(token) + "/";
  if (token.empty() || target.size() < prefix.size()) return HeadOwner::Stranger;
  return CRYPTO_memcmp(target.data(), prefix.data(), prefix.size()) == 0 ? HeadOwner::Page
                                                                         : HeadOwner::Stranger;
}

}  // namespace

HeadScan scan_request_head(std::string_view bytes, std::string_view token, std::size_t limit) {
  HeadScan scan;
  // Blank lines before the request line are allowed and skipped.
  std::size_t start = 0;
  while (start < bytes.size() && (bytes[start] == '\r' || bytes[start] == '\n')) ++start;
  const std::string_view rest = bytes.substr(start);
  if (const auto eol = rest.find('\n'); eol != std::string_view::npos) {
    scan.owner = owner_of_line(rest.substr(0, eol), token);
    scan.head = rest.starts_with("HEAD ");
  }
  // Clients end each line with CRLF; a bare LF is taken as libsoup takes it.
  const bool whole =
      rest.find("\n\r\n") != std::string_view::npos || rest.find("\n\n") != std::string_view::npos;
  if (whole) {
    scan.state = HeadState::Whole;
  } else if (bytes.size() >= limit) {
    scan.state = HeadState::TooLong;
  }
  return scan;
}

}  // namespace korval::shell
