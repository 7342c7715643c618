/*
 * Holds the fake server's data and looks it up by linear search or map key, with helpers for time,
 * random tokens and file names. The methods take no lock themselves, so callers hold `mu` around
 * them. A token maps to a user name, not to a user, and is resolved again at each lookup.
 */
#include "fake_server/fake_state.h"

#include <ctime>
#include <random>

#include "fake_server/seed_data.h"

namespace korval::fake {

FakeState::FakeState() { seed_state(*this); }

// Pointers to users and references from area() are invalid after this, and tokens issued earlier
// no longer resolve.
void FakeState::reset() {
  const std::string url = base_url;
  users.clear();
  tokens.clear();
  categories.clear();
  packs.clear();
  uploads.clear();
  heartbeats.clear();
  client_errors.clear();
  areas_.clear();
  next_pack_id = 1;
  next_upload_seq = 1;
  base_url = url;
  seed_state(*this);
}

const FakeUser* FakeState::user_named(std::string_view username) const {
  for (const auto& u : users) {
    if (u.username == username) return &u;
  }
  return nullptr;
}

const FakeUser* FakeState::user_for_token(std::string_view token) const {
  auto it = tokens.find(std::string(token));
  return it == tokens.end() ? nullptr : user_named(it->second);
}

std::string FakeState::issue_token(const FakeUser& user) {
  std::string token = "fk_" + random_hex(16);
  tokens[token] = user.username;
  return token;
}

std::string FakeState::category_name(std::int64_t id) const {
  for (const auto& c : categories) {
    if (c.id == id) return c.name;
  }
  return {};
}

std::string FakeState::store_upload(StoredUpload upload) {
  // The name is copied first because the upload is moved away on the next line. An upload with the
  // same name is replaced.
  std::string name = upload.name;
  uploads[name] = std::move(upload);
  return upload_url(name);
}

std::string now_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string random_hex(std::size_t bytes) {
  // One generator per thread, so no lock is needed.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    auto b = static_cast<unsigned>(rng() & 0xFF);
    // Two digits per byte, high half first: 0xA7 gives "a7", and 16 bytes give 32 characters.
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

// Works byte by byte: "../a b.mp3" becomes ".._a_b.mp3", and a UTF-8 character of three bytes
// becomes three underscores.
std::string safe_component(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '.' || c == '_' || c == '-';
    out += keep ? c : '_';
  }
  if (out.empty() || out == "." || out == "..") out = "_";
  return out;
}

}  // namespace korval::fake
