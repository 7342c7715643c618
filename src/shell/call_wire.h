#pragma once
// The records of the call socket, written and read by the program
// (call_socket.cpp) and by the web process extension
// (web_extension/call_extension.cpp), which is built alone and shares
// nothing else with the program. All sizes are little-endian.
//
// To the program: the token it handed out (once, first), then per call
// u64 id, u64 page id, u32 size + key, u32 size + command, u64 size +
// arguments JSON, u32 count, count times u64 size + bytes.
// From the program: per answer u64 id, u64 size + text ("1" or "0", then the
// JSON of the value or of the error); id 0 carries events, the JSON of a list
// of [event, payload] pairs.
#include <cstddef>
#include <cstdint>
#include <string>

namespace korval::shell::call_wire {

// The head of an answer: its id and the size of its text.
inline constexpr std::size_t kAnswerHeadBytes = 16;
// The id that carries events; calls are numbered from 1.
inline constexpr std::uint64_t kEventsId = 0;

inline void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::uint64_t get_le(const void* data, int bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace korval::shell::call_wire
