/*
 * Turns a socket's byte stream, cut at arbitrary points, into whole SocketCalls. The caller reads
 * into the span from room and reports the count to took, which appends every call completed by
 * those bytes. The token comes first, once per stream, then records of a head followed by its
 * arrays. The unread bytes lie between at_ and end_; an array that runs past them is filled in its
 * own memory instead. A false result means the stream broke the format and cannot be resumed.
 */
#include "shell/call_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "shell/call_key.h"
#include "shell/call_wire.h"

namespace korval::shell {
namespace {

constexpr std::uint64_t kMaxKeyBytes = 1024;
constexpr std::uint64_t kMaxCommandBytes = 64 * 1024;
constexpr std::uint64_t kMaxJsonBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxArrays = 64;
constexpr std::uint64_t kMaxArrayBytes = std::uint64_t{4} << 30;
// Taken bytes are moved out of the buffer's front past this much.
constexpr std::size_t kCompactPast = 1 << 20;

// Reads the fields of one head from the bytes there are; `complete` is
// false when they end first, `fits` false when a size is past its limit.
struct HeadCursor {
  const char* at;
  std::size_t left;
  bool complete = true;
  bool fits = true;

  // Once either flag falls, later reads return 0 and move nothing, so take_head can read all its
  // fields and test the flags once at the end.
  std::uint64_t number(int bytes, std::uint64_t limit = UINT64_MAX) {
    if (!complete || !fits) return 0;
    if (left < static_cast<std::size_t>(bytes)) {
      complete = false;
      return 0;
    }
    const std::uint64_t v = call_wire::get_le(at, bytes);
    at += bytes;
    left -= static_cast<std::size_t>(bytes);
    fits = v <= limit;
    return v;
  }
  std::string text(int size_bytes, std::uint64_t limit) {
    const std::uint64_t size = number(size_bytes, limit);
    if (!complete || !fits) return {};
    // The size passed its limit but its bytes have not all arrived, so the head is tried again
    // later.
    if (left < size) {
      complete = false;
      return {};
    }
    std::string out(at, static_cast<std::size_t>(size));
    at += size;
    left -= static_cast<std::size_t>(size);
    return out;
  }
};

}  // namespace

// The span is good only until the next call here, which may move or resize the buffer. While an
// array is being filled, block is ignored and the whole rest of that array is offered.
std::span<char> CallStreamReader::room(std::size_t block) {
  if (filling_ != nullptr)
    return {reinterpret_cast<char*>(filling_->data()) + filled_, filling_->size() - filled_};
  if (at_ == end_) {
    at_ = end_ = 0;
  } else if (at_ > kCompactPast) {
    // The ranges can overlap, hence memmove. Waiting for more than 1 MiB of taken bytes avoids a
    // move for each small record.
    std::memmove(in_.data(), in_.data() + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
  }
  if (in_.size() < end_ + block) in_.resize(end_ + block);
  return {in_.data() + end_, block};
}

bool CallStreamReader::took(std::size_t n, std::deque<SocketCall>& calls) {
  if (filling_ != nullptr) {
    filled_ += n;
    if (filled_ < filling_->size()) return true;
    // The last byte of this array is in, so it counts as done before the records go on.
    filling_ = nullptr;
    --arrays_left_;
  } else {
    end_ += n;
  }
  return take_records(calls);
}

bool CallStreamReader::take_records(std::deque<SocketCall>& calls) {
  for (;;) {
    if (!token_taken_) {
      if (end_ - at_ < token_.size()) return true;
      // A zero byte among those sent shortens the C string, and the length check then refuses it.
      const std::string sent(in_.data() + at_, token_.size());
      if (!call_key_matches(sent.c_str(), token_)) return false;
      at_ += token_.size();
      token_taken_ = true;
    }
    if (!call_) {
      const Head head = take_head();
      if (head == Head::Bad) return false;
      if (head == Head::Incomplete) return true;
    }
    if (!take_arrays()) return false;
    if (filling_ != nullptr || arrays_left_ > 0) return true;
    calls.push_back(std::move(*call_));
    // A moved-from optional still holds a value; without the reset the next record's head would be
    // skipped.
    call_.reset();
  }
}

// Works on a cursor and a local call, so an incomplete head leaves at_ and call_ untouched and is
// read again from its start when more bytes come.
CallStreamReader::Head CallStreamReader::take_head() {
  HeadCursor c{in_.data() + at_, end_ - at_};
  SocketCall call;
  call.id = c.number(8);
  call.page_id = c.number(8);
  call.key = c.text(4, kMaxKeyBytes);
  call.command = c.text(4, kMaxCommandBytes);
  call.json = c.text(8, kMaxJsonBytes);
  const std::uint64_t count = c.number(4, kMaxArrays);
  if (!c.fits) return Head::Bad;
  if (!c.complete) return Head::Incomplete;
  at_ = static_cast<std::size_t>(c.at - in_.data());
  call.arrays.reserve(static_cast<std::size_t>(count));
  call_ = std::move(call);
  arrays_left_ = static_cast<std::size_t>(count);
  return Head::Done;
}

// The arrays of the call whose head was taken, from the buffer; one that
// goes on past it is read into directly.
bool CallStreamReader::take_arrays() {
  while (filling_ == nullptr && arrays_left_ > 0) {
    // Eight bytes hold the array's size; until they are all here nothing is taken.
    if (end_ - at_ < 8) return true;
    const std::uint64_t size = call_wire::get_le(in_.data() + at_, 8);
    if (size > kMaxArrayBytes) return false;
    at_ += 8;
    Bytes& bytes = call_->arrays.emplace_back(static_cast<std::size_t>(size));
    // With a size of 100 and 30 bytes buffered, 30 are copied, filled_ becomes 30 and room next
    // offers the other 70. An empty array is complete at once.
    const std::size_t here = std::min<std::size_t>(bytes.size(), end_ - at_);
    if (here > 0) std::memcpy(bytes.data(), in_.data() + at_, here);
    at_ += here;
    if (here < bytes.size()) {
      // Points into call_->arrays, which stays put because no array is added and the call is not
      // handed on until this one is full.
      filling_ = &bytes;
      filled_ = here;
      return true;
    }
    --arrays_left_;
  }
  return true;
}

}  // namespace korval::shell
