#include "base/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace korval {

void base64_append(std::string& out, const std::uint8_t* data, std::size_t size) {
  const std::size_t start = out.size();
  // One byte more for the NUL EVP_EncodeBlock writes after each block.
  out.resize(start + 4 * ((size + 2) / 3) + 1);
  char* at = out.data() + start;
  // Whole groups of three per call keep the pieces joinable and within int.
  constexpr std::size_t kPiece = 3 * 1024 * 1024;
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(kPiece, size - done);
    at += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(at), data + done, static_cast<int>(n));
    done += n;
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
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
