/*
 * Decodes a command call's body, choosing by content type between one JSON text and
 * length-prefixed frames. A single cursor moves through the frames, and each length is checked
 * against the bytes left before it is used.
 */
#include "shell/ipc_frame.h"

#include <cstring>

namespace korval::shell {
namespace {

bool read_u32(std::string_view body, std::size_t& pos, std::uint32_t& out) {
  // Needs pos to be within the body, or the unsigned subtraction would wrap.
  if (body.size() - pos < 4) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(body.data() + pos);
  out = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  pos += 4;
  return true;
}

Result<Json> parse_json(std::string_view text) {
  if (text.empty()) return Json::object();
  Json j = parse_outside_json(text);
  if (j.is_discarded()) return Err("invalid JSON in the command call");
  return j;
}

Err damaged() { return Err("damaged command call"); }

}  // namespace

Result<Payload> decode_ipc_body(std::string_view content_type, std::string_view body) {
  // Only the start is compared, so parameters after the type are accepted.
  if (content_type.substr(0, kFramedContentType.size()) != kFramedContentType) {
    auto j = parse_json(body);
    if (!j) return j.err();
    return Payload::from_json(std::move(*j));
  }
  std::size_t pos = 0;
  std::uint32_t json_len = 0;
  if (!read_u32(body, pos, json_len) || body.size() - pos < json_len) return damaged();
  auto j = parse_json(body.substr(pos, json_len));
  if (!j) return j.err();
  pos += json_len;
  Payload p = Payload::from_json(std::move(*j));
  // One to three stray bytes at the end cannot hold a length, so the whole call is refused.
  while (pos < body.size()) {
    std::uint32_t len = 0;
    if (!read_u32(body, pos, len) || body.size() - pos < len) return damaged();
    Bytes blob(len);
    if (len != 0) std::memcpy(blob.data(), body.data() + pos, len);
    p.blobs.push_back(std::move(blob));
    pos += len;
  }
  return p;
}

}  // namespace korval::shell
