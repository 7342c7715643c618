#include "update/update_check.h"

#include <fmt/format.h>

#include "http_client/api_json.h"
#include "http_client/cache_buster.h"
#include "http_client/shared_client.h"
#include "update/version_parts.h"

namespace korval::update {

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
  http::Request req;
  req.url = http::with_cache_buster(
      fmt::format("{}/api/veltrane/update?platform=linux&version={}", ctx.settings.server_url, running));
  http::ParsedJson parsed = http::fetch_api_json(http::shared_http_client(), req);
  if (!parsed.value) return Err(parsed.error);
  const http::Json& reply = *parsed.value;
  if (!http::is_api_success(reply)) return Err(http::api_error_message(reply, "update check failed"));

  const http::Json& data = http::json_member(reply, "data");
  UpdateInfo info;
  info.version = http::json_str_field(data, "version");
  info.download_url = http::json_str_field(data, "download_url");
  info.release_notes = http::json_str_field(data, "release_notes");
  info.manifest_url = http::json_str_field(data, "manifest_url");
  info.force = http::json_bool_field(data, "force").value_or(false);
  info.has_update = is_newer_version(info.version, running);
  return info;
}

}  // namespace korval::update
