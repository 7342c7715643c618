#include "platform/token_protect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/file_reader.h"
#include "platform/folders.h"

namespace korval::platform {
namespace {

constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
using Key = std::array<unsigned char, kKeyLen>;

std::filesystem::path key_path() { return data_home() / "KORVAL" / "token.key"; }

// A key file of any other size, or no regular file, is damaged.
std::optional<Key> read_key(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path, kKeyLen);
  if (!bytes || bytes->size() != kKeyLen) return std::nullopt;
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// Creates the key file once, readable by its owner only; linking the new
// file into place makes a concurrent first use settle on one key. A key
// file that cannot be used is replaced: whatever it sealed is lost anyway,
// and keeping it would refuse every later sign-in.
std::optional<Key> load_or_create_key(bool create) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  const auto path = key_path();
  if (auto key = read_key(path)) return key;
  if (!create) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  Key key{};
  if (RAND_bytes(key.data(), kKeyLen) != 1) return std::nullopt;
  const auto tmp = path.string() + ".tmp" + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  bool ok = ::write(fd, key.data(), kKeyLen) == static_cast<ssize_t>(kKeyLen) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return std::nullopt;
  }
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    if (auto theirs = read_key(path)) {  // another writer won the race
      ::unlink(tmp.c_str());
      return theirs;
    }
    // Damaged: an empty folder in its place goes too, then the new key moves in.
    std::filesystem::remove(path, ec);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return std::nullopt;
    }
    return key;
  }
  ::unlink(tmp.c_str());
  return key;
}

}  // namespace

std::optional<Bytes> protect_for_user(const std::string& plain) {
  auto key = load_or_create_key(true);
  if (!key) return std::nullopt;
  Bytes out(kNonceLen + plain.size() + kTagLen);
  if (RAND_bytes(out.data(), kNonceLen) != 1) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok =
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), out.data()) == 1 &&
      EVP_EncryptUpdate(ctx, out.data() + kNonceLen, &len,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, out.data() + kNonceLen + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + kNonceLen + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> unprotect_for_user(const Bytes& sealed) {
  if (sealed.size() < kNonceLen + kTagLen) return std::nullopt;
  auto key = load_or_create_key(false);
  if (!key) return std::nullopt;
  const std::size_t n = sealed.size() - kNonceLen - kTagLen;
  std::string plain(n, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), sealed.data()) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                              sealed.data() + kNonceLen, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen,
                                const_cast<unsigned char*>(sealed.data() + kNonceLen + n)) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

}  // namespace korval::platform
