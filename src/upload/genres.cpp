/*
 * Fetches the genre list and the creator's works from the studio server. Both commands send the
 * token, require a successful reply and let a callback shape its data. Genres are rebuilt field by
 * field with defaults, while works are passed on without picking out fields.
 */
#include "upload/genres.h"

#include "studio_server/answer.h"
#include "studio_server/envelope.h"
#include "studio_server/members.h"
#include "studio_server/server.h"

namespace korval::upload {

using studio_server::data_of;
using studio_server::integer_or_text_member;
using studio_server::require_success;
using studio_server::Server;
using studio_server::string_member;

OJson genre_json(const Json& element) {
  OJson g;
  // Defaults keep the set of keys the same for every genre, whatever the server left out.
  g["id"] = integer_or_text_member(element, "id").value_or(0);
  g["name"] = string_member(element, "name").value_or("");
  g["slug"] = string_member(element, "slug").value_or("");
  // A parent of 0 or below means a top-level genre.
  auto parent = integer_or_text_member(element, "parent_id");
  // A missing parent gives null too: 7 stays 7, while 0 and -1 become null.
  g["parent_id"] = parent && *parent > 0 ? OJson(*parent) : OJson(nullptr);
  g["sort_order"] = integer_or_text_member(element, "sort_order").value_or(0);
  return g;
}

CommandResult get_genres(const CommandContext& ctx, const std::string& token) {
  const Server server(ctx);
  auto reply = require_success(server.reply(server.get("/api/genres", token)));
  return studio_server::answer(reply, [](const Json& r) {
    OJson list = OJson::array();
    const Json& data = data_of(r);
    // Data that is no list gives an empty list, not an error.
    if (data.is_array()) {
      for (const Json& element : data) list.push_back(genre_json(element));
    }
    return list;
  });
}

CommandResult get_my_music(const CommandContext& ctx, const std::string& token, std::uint64_t page,
                           const std::string& status) {
  const Server server(ctx);
  // Joining with "&" relies on get_url returning an address that already has a query.
  std::string url = server.get_url("/api/my-music") + "&page=" + std::to_string(page);
  // The status goes out as the page wrote it, without encoding.
  if (!status.empty() && status != "all") url += "&status=" + status;
  auto reply =
      require_success(server.reply(studio_server::request(http::Method::Get, std::move(url), token)));
  return studio_server::answer(reply, [](const Json& r) { return to_answer(data_of(r)); });
}

}  // namespace korval::upload
