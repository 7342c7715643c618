#include "config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "base/base64.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "platform/token_protect.h"
#include "base/utf8.h"

namespace korval {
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

std::string unprotect_token(const std::string& stored) {
  if (stored.empty()) return {};
  if (auto sealed = base64_decode(stored)) {
    if (auto plain = platform::unprotect_for_user(*sealed)) return *plain;
  }
  return stored;  // an older file keeps the token in the clear
}

Config read_unlocked() {
  std::error_code ec;
  const auto path = config_file_path();
  if (!std::filesystem::exists(path, ec) || ec) return {};
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  Config stored = parse_config_text(text);
  stored.token = unprotect_token(stored.token);
  return stored;
}

std::string write_unlocked(const Config& config) {
  const auto path = config_file_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return platform::os_error_text(ec);
  Config stored = config;
  stored.token = protect_token(config.token);
  // Never in the clear, and never dropped behind a reported success: the
  // page would believe the session kept while the next start signs out.
  if (!config.token.empty() && stored.token.empty()) return "无法加密保存登录凭据";
  return platform::write_file_atomically(path, config_file_text(stored));
}

}  // namespace

std::filesystem::path config_file_path() { return platform::config_home() / "KORVAL" / "tonvera.json"; }

std::string config_file_text(const Config& stored) {
  nlohmann::ordered_json j;
  j["token"] = stored.token;
  j["username"] = stored.username;
  j["sample_library_root"] = stored.sample_library_root;
  return j.dump(2);
}

Config parse_config_text(const std::string& text) {
  // A byte-order mark is no part of the format (the JSON reader would skip it).
  if (text.empty() || text.rfind("\xEF\xBB\xBF", 0) == 0 || !is_valid_utf8(text)) return {};
  bool duplicate = false;
  std::set<std::string> seen;
  nlohmann::json j = nlohmann::json::parse(
      text,
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
            !seen.insert(parsed.get<std::string>()).second)
          duplicate = true;
        return true;
      },
      false);
  if (duplicate || j.is_discarded() || !j.is_object()) return {};
  auto member = [&](const char* name, bool required, std::string& out) {
    auto it = j.find(name);
    if (it == j.end()) return !required;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  Config c;
  if (!member("token", true, c.token) || !member("username", true, c.username) ||
      !member("sample_library_root", false, c.sample_library_root))
    return {};
  return c;
}

Config read_config() {
  std::lock_guard lock(config_mutex());
  return read_unlocked();
}

std::string write_config(const Config& config) {
  std::lock_guard lock(config_mutex());
  return write_unlocked(config);
}

std::string update_sample_library_root(const std::string& root) {
  std::lock_guard lock(config_mutex());
  Config c = read_unlocked();
  c.sample_library_root = root;
  return write_unlocked(c);
}

std::string update_session(const std::string& token, const std::string& username) {
  std::lock_guard lock(config_mutex());
  Config c = read_unlocked();
  c.token = token;
  c.username = username;
  return write_unlocked(c);
}

}  // namespace korval
