#include "sample_lib/sample_id.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

namespace korval::sample_lib {
namespace {

EVP_MAC* siphash_mac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  if (mac == nullptr) throw std::runtime_error("SipHash is not available in this OpenSSL");
  return mac;
}

using MacContext = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

// A context keyed once per thread: setting the key and rounds costs more
// than hashing a path, and a scan hashes a hundred thousand of them. Each
// use starts it again from the saved key.
EVP_MAC_CTX* keyed_context() {
  thread_local MacContext ctx = [] {
    MacContext made(EVP_MAC_CTX_new(siphash_mac()), EVP_MAC_CTX_free);
    std::array<unsigned char, 16> key{};
    unsigned int c_rounds = 1;
    unsigned int d_rounds = 3;
    std::size_t out_size = 8;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &out_size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    if (made && EVP_MAC_init(made.get(), key.data(), key.size(), params) != 1) made.reset();
    return made;
  }();
  if (!ctx) throw std::runtime_error("SipHash failed");
  return ctx.get();
}

// The hash of `bytes` followed by `tail`.
std::uint64_t siphash13_with_tail(std::string_view bytes, std::string_view tail) {
  EVP_MAC_CTX* ctx = keyed_context();
  std::array<unsigned char, 8> out{};
  std::size_t written = 0;
  if (EVP_MAC_init(ctx, nullptr, 0, nullptr) != 1 ||
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(tail.data()), tail.size()) != 1 ||
      EVP_MAC_final(ctx, out.data(), &written, out.size()) != 1 || written != out.size()) {
    throw std::runtime_error("SipHash failed");
  }
  // The digest is the 64-bit state written little-endian.
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(out[i]) << (8 * i);
  return v;
}

}  // namespace

std::uint64_t siphash13_zero_key(std::string_view bytes) { return siphash13_with_tail(bytes, ""); }

std::uint64_t sample_id_hash(std::string_view relpath) { return siphash13_with_tail(relpath, "\xFF"); }

std::string sample_id(std::string_view relpath) { return fmt::format("{:x}", sample_id_hash(relpath)); }

}  // namespace korval::sample_lib
