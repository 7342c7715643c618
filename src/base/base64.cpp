#include "base/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace korval {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit group: three bytes are two lookups.
// OpenSSL's encoder is made constant-time to guard keys (each character
// chosen by masks over the whole alphabet) and took four times the
// instructions of this table; nothing encoded here is a key (covers and files
// for the page, documents, a token already sealed), and a cover's Base64 was
// most of the tag reader's time.
struct PairTable {
  char pairs[4096][2];
  constexpr PairTable() : pairs() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = kAlphabet[i >> 6];
      pairs[i][1] = kAlphabet[i & 63];
    }
  }
};
constexpr PairTable kPairs;

}  // namespace

void base64_append(std::string& out, const std::uint8_t* data, std::size_t size) {
  const std::size_t start = out.size();
  out.resize(start + 4 * ((size + 2) / 3));
  char* at = out.data() + start;
  std::size_t i = 0;
  // Six bytes at a time from one 8-byte load while eight bytes remain.
  for (; i + 8 <= size; i += 6, at += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, data + i, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    std::memcpy(at, kPairs.pairs[(w >> 52) & 0xFFF], 2);
    std::memcpy(at + 2, kPairs.pairs[(w >> 40) & 0xFFF], 2);
    std::memcpy(at + 4, kPairs.pairs[(w >> 28) & 0xFFF], 2);
    std::memcpy(at + 6, kPairs.pairs[(w >> 16) & 0xFFF], 2);
  }
  for (; i + 3 <= size; i += 3, at += 4) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    std::memcpy(at, kPairs.pairs[v >> 12], 2);
    std::memcpy(at + 2, kPairs.pairs[v & 0xFFF], 2);
  }
  if (i < size) {
    const bool two = size - i == 2;
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | (two ? std::uint32_t{data[i + 1]} << 8 : 0);
    at[0] = kAlphabet[v >> 18];
    at[1] = kAlphabet[(v >> 12) & 63];
    at[2] = two ? kAlphabet[(v >> 6) & 63] : '=';
    at[3] = '=';
  }
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  base64_append(out, data, size);
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '/' || (c == '=' && i >= text.size() - 2);
    if (!ok) return std::nullopt;
  }
  if (text[text.size() - 2] == '=' && text.back() != '=') return std::nullopt;
  Bytes out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = (text.back() == '=') + (text[text.size() - 2] == '=');
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace korval
