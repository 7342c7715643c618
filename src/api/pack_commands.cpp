// get_packs, get_pack, save_pack, delete_pack, submit_pack, get_categories.
#include <fmt/format.h>

#include "api/api_bindings.h"
#include "api/pack_records.h"
#include "studio_server/answer.h"
#include "studio_server/envelope.h"

namespace korval::api {
namespace {

using studio_server::answer;
using studio_server::data_of;
using studio_server::require_success;

// The element type picks the to_json overload, so packs and categories share this loop. An empty
// vector gives [] rather than null.
template <class T>
OJson list_json(const std::vector<T>& items) {
  OJson out = OJson::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// Goes through PackRecord instead of passing the server's object on: the page gets each key of the
// record, with defaults for missing ones, and nothing the record does not know.
OJson data_record(const Json& reply) { return to_json(read_pack_record(data_of(reply))); }

// Ignores the reply, so a successful delete or submit answers null whatever data came with it.
OJson no_value(const Json&) { return OJson(nullptr); }

// An id of 42 gives "/api/veltrane/packs/42"; get_pack and delete_pack both use it and differ in
// the HTTP method.
std::string pack_path(std::int64_t id) { return fmt::format("/api/veltrane/packs/{}", id); }

}  // namespace

// The handlers run after this function has returned, so each holds its own copy of the shared
// pointer. The server object is made anew in each call, from that call's context.
void bind_pack_commands(CommandBindings& b, SharedClients clients) {
  b.bind("get_packs", [clients](const CommandContext& ctx, const Args& a) {
    auto server = studio_server_of(ctx, *clients);
    auto reply =
        require_success(server.reply(server.get("/api/veltrane/packs", a.str("token"))), "load failed");
    // Data that is no array becomes an empty list here, not a failure.
    return answer(reply, [](const Json& r) { return list_json(read_pack_summaries(data_of(r))); });
  });
  b.bind("get_pack", [clients](const CommandContext& ctx, const Args& a) {
    auto server = studio_server_of(ctx, *clients);
    auto reply =
        require_success(server.reply(server.get(pack_path(a.i64("id")), a.str("token"))), "load failed");
    return answer(reply, data_record);
  });
  b.bind("save_pack", [clients](const CommandContext& ctx, const Args& a) {
    auto server = studio_server_of(ctx, *clients);
    // The post is made even when pack_save_form yields no fields, as it does for data with a
    // member that is no string; the outcome then rests on the server's reply.
    auto reply = require_success(server.reply(server.post("/api/veltrane/packs/save", a.str("token"),
                                                          http::FormBody{pack_save_form(a.json("data"))})),
                                 "save failed");
    // The page gets the pack as the server returned it, not an echo of the data it sent.
    return answer(reply, data_record);
  });
  b.bind("delete_pack", [clients](const CommandContext& ctx, const Args& a) {
    auto server = studio_server_of(ctx, *clients);
    auto reply =
        require_success(server.reply(server.del(pack_path(a.i64("id")), a.str("token"))), "delete failed");
    return answer(reply, no_value);
  });
  b.bind("submit_pack", [clients](const CommandContext& ctx, const Args& a) {
    auto server = studio_server_of(ctx, *clients);
    // Here the id travels as decimal text in the form body, not in the path.
    auto reply =
        require_success(server.reply(server.post("/api/veltrane/packs/submit", a.str("token"),
                                                 http::FormBody{{{"id", std::to_string(a.i64("id"))}}})),
                        "submit failed");
    return answer(reply, no_value);
  });
  // The categories are read whatever the reply's code: a refusal gives an
  // empty list, only a transport or parse failure fails.
  b.bind("get_categories", [clients](const CommandContext& ctx, const Args& a) {
    auto server = studio_server_of(ctx, *clients);
    auto reply = server.reply(server.get("/api/veltrane/categories", a.str("token")));
    return answer(reply, [](const Json& r) { return list_json(read_pack_categories(data_of(r))); });
  });
}

}  // namespace korval::api
