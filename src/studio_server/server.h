#pragma once
// Calls to the studio server: the URL rule (the origin from the settings
// followed by the path), the cache buster of GETs, the Bearer header, and a
// reply read up to its parsed JSON. How a reply is judged is the caller's
// (envelope.h, contract_reply.h).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/command_context.h"
#include "http_client/http_client.h"

namespace korval::studio_server {

using Query = std::vector<std::pair<std::string, std::string>>;

// A request with "Authorization: Bearer {token}" when a token is given.
http::Request request(http::Method method, std::string url, std::optional<std::string> token,
                      http::Body body = {});

// Compact JSON text with every object's members in ascending byte order of
// their names (the generic value type keeps them sorted).
std::string compact_json(const Json& value);

class Server {
 public:
  using ClientSource = std::function<const http::HttpClient&()>;

  // The program's shared client, built on first use.
  explicit Server(const CommandContext& ctx);
  // A client of the caller's (built when first needed).
  Server(const CommandContext& ctx, ClientSource client);

  // The origin followed by the path.
  std::string url(std::string_view path) const;
  // url(path) cache-busted, then "&name=value" for each parameter
  // (URL-encoded), so the parameters follow the cache buster's.
  std::string get_url(std::string_view path, const Query& query = {}) const;
  // Whether the URL points at the server's own origin (the token goes
  // nowhere else).
  bool is_own_origin(const std::string& url) const;
  const http::HttpClient& client() const { return client_(); }

  // GET, cache-busted.
  http::Request get(std::string_view path, const std::string& token, const Query& query = {}) const;
  // POST; no Authorization header without a token.
  http::Request post(std::string_view path, const std::optional<std::string>& token,
                     http::Body body = {}) const;
  // POST of compact JSON text as "application/json".
  http::Request post_json(std::string_view path, const std::string& token, const Json& body) const;
  // DELETE; never cache-busted.
  http::Request del(std::string_view path, const std::string& token) const;

  // Sends and reads the body as text (decoded by its charset); a failure is
  // the client's own text.
  Result<std::string> text(const http::Request& request) const;
  // Send, read, parse_reply_json; the reply is not judged.
  Result<Json> reply(const http::Request& request) const;
  // Send, read, parse_contract_json; the reply is not judged.
  Result<Json> contract_reply(const http::Request& request) const;

  // A request that carries files: no total time-out, but one that fires
  // once nothing has moved for the upload stall window.
  http::HttpResult send_upload(http::Request request) const;
  Result<Json> upload_reply(http::Request request) const;

 private:
  std::string origin_;
  ClientSource client_;
  std::chrono::milliseconds stall_window_;
};

}  // namespace korval::studio_server
