#include "config/config.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/base64.h"
#include "base/json.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "platform/atomic_file.h"
#include "platform/file_reader.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "platform/token_protect.h"

namespace korval::config {
namespace {

std::mutex& config_mutex() {
  static std::mutex mu;
  return mu;
}

std::string protect_token(const std::string& token) {
  if (token.empty()) return {};
  auto sealed = platform::protect_for_user(token);
  if (!sealed) return {};
  return base64_encode(*sealed);
}

// Sealed values are Base64 of a nonce, at least one byte and a tag. A token
// made of hex digits only is an older plain one however long it is: random
// sealed bytes never encode to hex digits alone.
bool looks_sealed(const std::string& stored, const std::optional<Bytes>& decoded) {
  constexpr std::size_t kSmallestSealed = 12 + 1 + 16;
  if (!decoded || decoded->size() < kSmallestSealed) return false;
  return !std::all_of(stored.begin(), stored.end(),
                      [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string unprotect_token(const std::string& stored) {
  if (stored.empty()) return {};
  const auto sealed = base64_decode(stored);
  if (sealed) {
    if (auto plain = platform::unprotect_for_user(*sealed)) return *plain;
  }
  // A sealed value that no longer opens (the key file was lost or damaged)
  // is no token: sent to the server it would only be refused, and it is
  // the ciphertext of a secret. An older file keeps the token in the clear.
  if (looks_sealed(stored, sealed)) return {};
  return stored;
}

Config read_unlocked() {
  std::error_code ec;
  const auto path = config_file_path();
  if (!std::filesystem::exists(path, ec) || ec) return {};
  // An unreadable file reads as empty text, which is damage like any other.
  Config stored = parse_config_text(platform::read_whole_file(path).value_or(""));
  stored.token = unprotect_token(stored.token);
  return stored;
}

Status write_unlocked(const Config& config) {
  const auto path = config_file_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Err("无法创建配置文件夹：" + platform::os_error_text(ec));
  Config stored = config;
  stored.token = protect_token(config.token);
  // Never in the clear, and never dropped behind a reported success: the
  // page would believe the session kept while the next start signs out.
  if (!config.token.empty() && stored.token.empty()) return Err("无法加密保存登录凭据");
  if (auto written = platform::write_file_atomically(path, config_file_text(stored)); !written)
    return Err("无法写入配置文件：" + written.error());
  return {};
}

}  // namespace

std::filesystem::path config_file_path() { return platform::config_home() / "KORVAL" / "tonvera.json"; }

std::string config_file_text(const Config& stored) {
  OJson j;
  j["token"] = stored.token;
  j["username"] = stored.username;
  j["sample_library_root"] = stored.sample_library_root;
  return j.dump(2);
}

Config parse_config_text(const std::string& text) {
  // A byte-order mark is no part of the format (the JSON reader would skip it).
  if (text.empty() || text.rfind("\xEF\xBB\xBF", 0) == 0 || !is_valid_utf8(text)) return {};
  auto doc = parse_strict_object(text, "the configuration");
  if (!doc) return {};
  // Only the record's own members may not repeat; other members are
  // skipped, whatever they hold.
  Config c;
  RecordReader r(*doc, doc->value, "");
  if (!(r.string("token", c.token) && r.string("username", c.username) &&
        r.string("sample_library_root", c.sample_library_root, false)))
    return {};
  return c;
}

Config read_config() {
  std::lock_guard lock(config_mutex());
  return read_unlocked();
}

Status write_config(const Config& config) {
  std::lock_guard lock(config_mutex());
  return write_unlocked(config);
}

Status update_sample_library_root(const std::string& root) {
  std::lock_guard lock(config_mutex());
  Config c = read_unlocked();
  c.sample_library_root = root;
  return write_unlocked(c);
}

Status update_session(const std::string& token, const std::string& username) {
  std::lock_guard lock(config_mutex());
  Config c = read_unlocked();
  c.token = token;
  c.username = username;
  return write_unlocked(c);
}

}  // namespace korval::config
