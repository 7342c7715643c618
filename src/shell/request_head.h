#pragma once
// What the first bytes of a connection to the local file server show before
// any of them is read for good: whether its request head has come whole, and
// whether its request line carries the run's token. The server hands a
// connection to libsoup only once its head is whole, and when too many wait
// it drops first those that cannot be the page's.
#include <cstddef>
#include <string_view>

namespace korval::shell {

enum class HeadState {
  Partial,  // more bytes are needed
  Whole,    // the blank line after the header fields has come
  TooLong,  // `limit` bytes and still no end of the head
};

enum class HeadOwner {
  Unknown,   // the request line has not come whole yet
  Stranger,  // a whole request line without the token
  Page,      // a whole request line whose target starts with "/<token>/"
};

struct HeadScan {
  HeadState state = HeadState::Partial;
  HeadOwner owner = HeadOwner::Unknown;
  bool head = false;  // a whole request line of method HEAD: its answer has no body
};

HeadScan scan_request_head(std::string_view bytes, std::string_view token, std::size_t limit);

}  // namespace korval::shell
