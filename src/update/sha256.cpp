/*
 * Computes SHA-256 through OpenSSL, for bytes fed in pieces or for a whole file. A Sha256 is ready
 * once constructed, takes its input through update and is ended by a single hex_digest. OpenSSL
 * failures are thrown, while file errors come back in the Result.
 */
#include "update/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "base/text_util.h"
#include "platform/directory.h"
#include "platform/file_reader.h"

namespace korval::update {

// Owns the OpenSSL context, which the destructor also frees when the constructor throws; freeing
// null is allowed.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

// Defined here because the unique_ptr can delete State only where its type is complete.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest, &len) != 1) throw std::runtime_error("SHA-256 final failed");
  std::string out;
  // Two digits for each byte keep leading zeros: 10 becomes "0a", so 32 bytes give 64 digits.
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  // Opening a pipe or a device could wait for ever; only files are hashed.
  if (!platform::is_file(path.string())) return Err("not a regular file: " + quoted_argument(path.string()));
  platform::FileReader file;
  if (auto opened = file.open(path); !opened) return opened.err();
  Sha256 hash;
  std::vector<char> block(64 * 1024);
  for (std::uint64_t offset = 0;;) {
    auto got = file.read_at(offset, block.data(), block.size());
    if (!got) return got.err();
    // A read of zero bytes marks the end, so an empty file yields the digest of no data.
    if (*got == 0) return hash.hex_digest();
    hash.update(std::string_view(block.data(), *got));
    offset += *got;
  }
}

}  // namespace korval::update
