#pragma once
// Everything the fake studio server remembers between requests. Route files
// of later areas keep their own state in an area slot (area<T>()), so they
// extend the server without touching this header.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

namespace korval::fake {

using Json = nlohmann::json;

struct FakeUser {
  std::int64_t id = 0;
  std::string username;
  std::string password;
  std::string role;  // "creator" or "administrator"
  bool is_admin = false;
  bool can_edit_published = false;
};

struct FakeCategory {
  std::int64_t id = 0;
  std::string name;
};

struct FakePack {
  std::int64_t id = 0;
  std::string owner;  // user name
  std::string title;
  std::string status = "draft";
  std::string review_note;
  std::int64_t category_id = 0;
  std::string access_type = "free";
  std::string summary;
  std::string tags;
  std::string cover_image;
  std::string link1_provider = "baidu";
  std::string link1_url;
  std::string link1_extract_code;
  std::string link2_provider = "baidu";
  std::string link2_url;
  std::string link2_extract_code;
  Json tracklist = Json::array();
  std::string updated_at;
  std::string submitted_at;
  std::string published_at;
};

struct StoredUpload {
  std::string name;  // the stored name, one safe path component
  std::string kind;  // "cover", "preview", or an area's own word
  std::string owner;
  std::string original_name;
  std::string content_type;  // as the client sent it
  std::string data;
  Json extra = Json::object();  // e.g. pack_id and track_index of a preview
};

struct HeartbeatRecord {
  std::string username;
  std::string version;
  std::string platform;
  std::string at;
};

struct ClientErrorRecord {
  std::string username;  // empty when the report came without a valid token
  std::string origin;
  Json report;
  std::string at;
};

class FakeState {
 public:
  FakeState();

  // Guards every member below; route handlers hold it while they read or
  // change the state, and never while they wait.
  mutable std::mutex mu;

  std::string base_url;  // "http://127.0.0.1:<port>", set when the server starts
  std::vector<FakeUser> users;
  std::map<std::string, std::string> tokens;  // token -> user name
  std::vector<FakeCategory> categories;
  std::map<std::int64_t, FakePack> packs;
  std::int64_t next_pack_id = 1;
  std::map<std::string, StoredUpload> uploads;
  std::int64_t next_upload_seq = 1;
  std::vector<HeartbeatRecord> heartbeats;
  std::vector<ClientErrorRecord> client_errors;
  Json update_offer;  // the `data` of the update check

  // Back to the seeded state; area slots are dropped and built afresh on
  // next use. Call with `mu` held.
  void reset();

  const FakeUser* user_named(std::string_view username) const;
  const FakeUser* user_for_token(std::string_view token) const;
  std::string issue_token(const FakeUser& user);
  std::string category_name(std::int64_t id) const;
  // Stores an upload and returns the URL it is served under.
  std::string store_upload(StoredUpload upload);
  std::string upload_url(const std::string& name) const { return base_url + "/uploads/" + name; }

  // An area's own state, default-constructed on first use. Call with `mu` held.
  template <class T>
  T& area() {
    auto& slot = areas_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> areas_;
};

// The current time as the server writes dates: "YYYY-MM-DD HH:MM:SS" (UTC).
std::string now_text();
// A random hex text of `bytes` bytes.
std::string random_hex(std::size_t bytes);
// Letters, digits, ".", "_" and "-" kept, everything else "_", never "." or "..".
std::string safe_component(std::string_view name);

}  // namespace korval::fake
