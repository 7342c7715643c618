/*
 * Asks the studio server for its current offer and turns the reply into an UpdateInfo, or passes
 * the failure on. The running version is used twice: it is sent with the request, and it is
 * compared with the offered version once the reply is in.
 */
#include "update/update_check.h"

#include <fmt/format.h>

#include "studio_server/cache_buster.h"
#include "studio_server/envelope.h"
#include "studio_server/members.h"
#include "studio_server/server.h"
#include "update/version_parts.h"

namespace korval::update {

// This record is the answer of the check_update command, so renaming a key changes what the page
// receives.
OJson update_info_json(const UpdateInfo& info) {
  OJson j = OJson::object();
  j["has_update"] = info.has_update;
  j["version"] = info.version;
  j["download_url"] = info.download_url;
  j["release_notes"] = info.release_notes;
  j["force"] = info.force;
  j["manifest_url"] = info.manifest_url;
  return j;
}

Result<UpdateInfo> check_update(const CommandContext& ctx) {
  const auto& running = ctx.settings.version;
  namespace server = studio_server;
  const std::string url = server::with_cache_buster(
      fmt::format("{}/api/veltrane/update?platform=linux&version={}", ctx.settings.server_url, running));
  auto reply = server::require_success(
      server::Server(ctx).reply(server::request(http::Method::Get, url, std::nullopt)),
      "update check failed");
  if (!reply) return reply.err();

  const Json& data = server::data_of(*reply);
  UpdateInfo info;
  info.version = server::text_member(data, "version");
  info.download_url = server::text_member(data, "download_url");
  info.release_notes = server::text_member(data, "release_notes");
  info.manifest_url = server::text_member(data, "manifest_url");
  // A reply that gives no value for "force" counts as not forced.
  info.force = server::bool_member(data, "force").value_or(false);
  // Worked out here from the two versions, not read from the reply.
  info.has_update = is_newer_version(info.version, running);
  return info;
}

}  // namespace korval::update
