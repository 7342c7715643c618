// get_packs, get_pack, save_pack, delete_pack, submit_pack, get_categories.
#include <fmt/format.h>

#include "api/api_bindings.h"
#include "api/pack_records.h"
#include "api/studio_server.h"

namespace korval {
namespace {

template <class T>
OJson list_json(const std::vector<T>& items) {
  OJson out = OJson::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

OJson data_record(const Json& reply) { return to_json(read_pack_record(http::json_member(reply, "data"))); }

std::string pack_path(std::int64_t id) { return fmt::format("/api/veltrane/packs/{}", id); }

}  // namespace

void bind_pack_commands(CommandBindings& b, SharedClients clients) {
  b.bind("get_packs", [clients](const CommandContext& ctx, const Args& a) {
    auto reply = http::require_success(StudioServer(ctx, *clients).get("/api/veltrane/packs", a.str("token")),
                                       "load failed");
    return answer(reply,
                  [](const Json& r) { return list_json(read_pack_summaries(http::json_member(r, "data"))); });
  });
  b.bind("get_pack", [clients](const CommandContext& ctx, const Args& a) {
    auto reply = http::require_success(
        StudioServer(ctx, *clients).get(pack_path(a.i64("id")), a.str("token")), "load failed");
    return answer(reply, data_record);
  });
  b.bind("save_pack", [clients](const CommandContext& ctx, const Args& a) {
    auto reply = http::require_success(
        StudioServer(ctx, *clients)
            .post_form("/api/veltrane/packs/save", a.str("token"), pack_save_form(a.json("data"))),
        "save failed");
    return answer(reply, data_record);
  });
  b.bind("delete_pack", [clients](const CommandContext& ctx, const Args& a) {
    auto reply = http::require_success(
        StudioServer(ctx, *clients).del(pack_path(a.i64("id")), a.str("token")), "delete failed");
    return answer(reply, [](const Json&) { return OJson(nullptr); });
  });
  b.bind("submit_pack", [clients](const CommandContext& ctx, const Args& a) {
    auto reply = http::require_success(
        StudioServer(ctx, *clients)
            .post_form("/api/veltrane/packs/submit", a.str("token"), {{"id", std::to_string(a.i64("id"))}}),
        "submit failed");
    return answer(reply, [](const Json&) { return OJson(nullptr); });
  });
  // The categories are read whatever the reply's code: a refusal gives an
  // empty list, only a transport or parse failure fails.
  b.bind("get_categories", [clients](const CommandContext& ctx, const Args& a) {
    auto reply = StudioServer(ctx, *clients).get("/api/veltrane/categories", a.str("token"));
    return answer(
        reply, [](const Json& r) { return list_json(read_pack_categories(http::json_member(r, "data"))); });
  });
}

}  // namespace korval
