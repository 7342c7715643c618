#pragma once
// The records one web process sends on the call socket (call_wire.h), read
// as its bytes arrive, in pieces of any size: the run's token first, then
// calls. The bytes of a typed array go straight into the array's own
// memory once its size is known.
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "shell/call_socket.h"

namespace korval::shell {

class CallStreamReader {
 public:
  explicit CallStreamReader(std::string token) : token_(std::move(token)) {}

  // Where the next bytes read from the stream go: at most `block` bytes of
  // the buffer, or the rest of the array being read.
  std::span<char> room(std::size_t block);

  // Takes `n` bytes written into room(): the calls they complete are added
  // to the end of `calls`. False when the stream broke the format or the
  // token was not this run's: nothing more is read from it.
  bool took(std::size_t n, std::deque<SocketCall>& calls);

 private:
  enum class Head { Incomplete, Bad, Done };
  Head take_head();
  bool take_arrays();
  bool take_records(std::deque<SocketCall>& calls);

  std::string token_;
  bool token_taken_ = false;
  std::string in_;  // bytes read; [at_, end_) not yet taken
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  std::optional<SocketCall> call_;  // its head taken, its arrays being read
  std::size_t arrays_left_ = 0;
  Bytes* filling_ = nullptr;  // the array read into directly, and how far
  std::size_t filled_ = 0;
};

}  // namespace korval::shell
