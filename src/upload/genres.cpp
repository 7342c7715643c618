#include "upload/genres.h"

#include "upload/json_fields.h"
#include "upload/music_request.h"

namespace korval::upload {

OJson genre_json(const Json& element) {
  OJson g;
  g["id"] = json_i64_field(element, "id").value_or(0);
  g["name"] = string_member(element, "name").value_or("");
  g["slug"] = string_member(element, "slug").value_or("");
  // A parent of 0 or below means a top-level genre.
  auto parent = json_i64_field(element, "parent_id");
  g["parent_id"] = parent && *parent > 0 ? OJson(*parent) : OJson(nullptr);
  g["sort_order"] = json_i64_field(element, "sort_order").value_or(0);
  return g;
}

CommandResult get_genres(const CommandContext& ctx, const std::string& token) {
  auto reply =
      fetch_accepted_reply(studio_request(http::Method::Get, studio_get_url(ctx, "/api/genres"), token));
  if (!reply.ok()) return CommandResult::fail(reply.error());
  OJson list = OJson::array();
  const Json data = reply_data(reply.value());
  if (data.is_array()) {
    for (const Json& element : data) list.push_back(genre_json(element));
  }
  return CommandResult::ok(list);
}

CommandResult get_my_music(const CommandContext& ctx, const std::string& token, std::uint64_t page,
                           const std::string& status) {
  std::string url = studio_get_url(ctx, "/api/my-music") + "&page=" + std::to_string(page);
  // The status goes out as the page wrote it, without encoding.
  if (!status.empty() && status != "all") url += "&status=" + status;
  auto reply = fetch_accepted_reply(studio_request(http::Method::Get, std::move(url), token));
  if (!reply.ok()) return CommandResult::fail(reply.error());
  return CommandResult::ok(to_answer(reply_data(reply.value())));
}

}  // namespace korval::upload
