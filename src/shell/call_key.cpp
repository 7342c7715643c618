/*
 * Makes the random hex secrets of a run, writes one into the bridge script and checks what callers
 * send back; the call socket uses the same maker and check for its token.
 */
#include "shell/call_key.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "platform/random_bytes.h"

namespace korval::shell {
namespace {

constexpr std::string_view kPlaceholder = "__KORVAL_CALL_KEY__";

}  // namespace

std::string new_call_key() {
  std::array<unsigned char, 32> bytes{};
  // Without random bytes this throws, so no key is ever built from the zeroed array.
  if (!platform::random_bytes(bytes.data(), bytes.size()))
    throw std::runtime_error("no random bytes for the call key");
  static const char* const kHex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    // High half first: byte 0xAF becomes "af", and 32 bytes give 64 characters.
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

std::string bridge_script_with_key(std::string_view script, std::string_view key) {
  std::string out(script);
  const auto at = out.find(kPlaceholder);
  if (at == std::string::npos) throw std::logic_error("the bridge script has no place for the call key");
  out.replace(at, kPlaceholder.size(), key);
  return out;
}

bool call_key_matches(const char* header_value, std::string_view key) {
  // Lengths must agree before CRYPTO_memcmp reads key.size() bytes from both sides; an empty key
  // matches nothing.
  if (header_value == nullptr || key.empty() || std::strlen(header_value) != key.size()) return false;
  return CRYPTO_memcmp(header_value, key.data(), key.size()) == 0;
}

}  // namespace korval::shell
