/*
 * Makes an Ed25519 key pair with OpenSSL, gives out its public half as hex and signs test data
 * with the private half, throwing when OpenSSL reports a failure.
 */
#include "test_signing.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include <fmt/format.h>

namespace korval::testing {

TestSigningKey::TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
  if (key_ == nullptr) throw std::runtime_error("Ed25519 key generation failed");
}

TestSigningKey::~TestSigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string TestSigningKey::public_key_hex() const {
  // 32 raw bytes, so 64 hex digits. len goes in as the buffer size and comes back as the key size.
  unsigned char raw[32];
  std::size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), raw, &len) != 1)
    throw std::runtime_error("no key");
  return to_hex(std::string_view(reinterpret_cast<char*>(raw), len));
}

std::string TestSigningKey::sign(std::string_view data) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 hashes internally: the digest stays null and the data must go through in one call.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    throw std::runtime_error("signing failed");
  }
  return std::string(reinterpret_cast<char*>(sig), len);
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  // unsigned char keeps bytes above 127 from turning negative; 10 becomes "0a".
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace korval::testing
