/*
 * Checks an installer's bytes against a detached Ed25519 signature through OpenSSL. The key text
 * is decoded first, then the signature file is reduced to 64 raw bytes, and only then is OpenSSL
 * asked for a verdict. A failure at one step returns at once, so success is reached only past the
 * final verdict.
 */
#include "update/installer_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>

#include "base/text_util.h"
#include "base/base64.h"

namespace korval::update {
namespace {

// Two digits make one byte, high digit first: "7f" gives 7 * 16 + 15 = 127. Empty text decodes to
// an empty string rather than to nothing, so callers must check the decoded length as well.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]);
    int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::optional<std::string> signature_bytes(std::string_view file) {
  // The raw form is tested before trimming, because raw signature bytes at either end may look
  // like white space.
  if (file.size() == 64) return std::string(file);
  std::string_view text = trim_unicode_whitespace(file);
  // The 128 hex digits of a signature are Base64 characters too, but would decode to 96 bytes
  // there, so the length test keeps the two forms apart.
  if (auto hex = from_hex(text); hex && hex->size() == 64) return hex;
  if (auto b64 = base64_decode(text); b64 && b64->size() == 64) return std::string(b64->begin(), b64->end());
  return std::nullopt;
}

}  // namespace

Status verify_installer_signature(std::string_view public_key_hex, std::string_view data,
                                  std::string_view signature_file) {
  auto key = from_hex(trim_unicode_whitespace(public_key_hex));
  if (!key || key->size() != 32) return Err("安装包签名无法校验：未配置更新签名公钥");
  auto signature = signature_bytes(signature_file);
  if (!signature) return Err("安装包签名无效，已拒绝启动");

  const std::string& raw_key = *key;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(raw_key.data()), raw_key.size()),
      EVP_PKEY_free);
  if (!pkey) return Err("安装包签名无法校验：更新签名公钥无效");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return Err("安装包签名无法校验：更新签名公钥无效");
  }
  const std::string& raw_signature = *signature;
  int verdict = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(raw_signature.data()),
                                 raw_signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                                 data.size());
  // OpenSSL answers 1 for a match, and 0 or a negative number otherwise, so a plain truth test
  // would accept errors.
  if (verdict != 1) return Err("安装包签名无效，已拒绝启动");
  return {};
}

}  // namespace korval::update
