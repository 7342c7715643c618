#pragma once
// One command's calls to the studio server: the URL rule (the origin from the
// settings followed by the path), the cache buster of GETs, the Bearer
// header, and the envelope read up to its parsed JSON.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_commands.h"
#include "http_client/api_json.h"
#include "commands/command_context.h"

namespace korval {

class StudioServer {
 public:
  StudioServer(const CommandContext& ctx, const ApiClients& clients);

  std::string url(std::string_view path) const;
  const http::HttpClient& client() const { return clients_.shared(); }
  const ApiClients& clients() const { return clients_; }

  // GET, cache-busted, with the Bearer header.
  http::ParsedJson get(std::string_view path, const std::string& token) const;
  // POST of a URL-encoded form; no Authorization header without a token.
  http::ParsedJson post_form(std::string_view path, const std::optional<std::string>& token,
                             std::vector<http::FormField> fields) const;
  // DELETE with the Bearer header; never cache-busted.
  http::ParsedJson del(std::string_view path, const std::string& token) const;
  http::ParsedJson send(const http::Request& request) const;

 private:
  std::string base_url_;
  const ApiClients& clients_;
};

// A failed call as a command failure; a success goes to `read`.
template <class Read>
CommandResult answer(const http::ParsedJson& reply, Read read) {
  if (!reply.value) return CommandResult::fail(reply.error);
  return CommandResult::ok(read(*reply.value));
}

}  // namespace korval
