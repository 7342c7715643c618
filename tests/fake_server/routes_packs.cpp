// Resource packs and their categories, and a control route with which tests
// play the reviewer.
#include <algorithm>
#include <charconv>

#include "fake_server/fake_server_context.h"
#include "fake_server/pack_json.h"

namespace korval::fake {
namespace {

// Accepts the text only if all of it is one number that fits. "12a" parses as 12 but stops at the
// "a", so the end test refuses it; empty text, a leading "+" and overflow give nullopt too.
std::optional<std::int64_t> to_int(const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

void list_packs(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  // The order comes from the map's ids, walked from the highest down; saving an old pack doesn't
  // move it up.
  Json list = Json::array();
  // Newest first, as the studio lists them.
  for (auto it = ctx.state.packs.rbegin(); it != ctx.state.packs.rend(); ++it) {
    if (may_view(it->second, *user)) list.push_back(pack_summary_json(ctx.state, it->second, *user));
  }
  reply_ok(res, std::move(list));
}

// The pack of the path's id that the user may see, or an answer saying why not.
FakePack* find_pack(FakeServerContext& ctx, const FakeUser& user, std::int64_t id, httplib::Response& res) {
  auto it = ctx.state.packs.find(id);
  // A pack hidden from the user gets the same answer as one that doesn't exist, so the reply
  // doesn't reveal it.
  if (it == ctx.state.packs.end() || !may_view(it->second, user)) {
    reply_fail(res, 404, "资源包不存在", 404);
    return nullptr;
  }
  // Points into ctx.state.packs, so it is good only while the caller holds the lock and the pack
  // isn't erased.
  return &it->second;
}

void get_pack(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  auto id = to_int(req.matches[1]);
  // find_pack has already answered when it returns null, so the branch below replies only for an
  // id that didn't parse. The route lets only digits and a minus through, which leaves overflow as
  // the cause.
  if (FakePack* p = id ? find_pack(ctx, *user, *id, res) : nullptr) {
    reply_ok(res, pack_record_json(ctx.state, *p, *user));
  } else if (!id) {
    reply_fail(res, 404, "资源包不存在", 404);
  }
}

// Applies the save form's fields; a field the form leaves out keeps its value.
std::string apply_form(FakeState& s, FakePack& p, const httplib::Request& req) {
  // Writes straight into p, and a later check may still fail, so the caller must pass a copy it
  // can throw away. An empty return value means success.
  auto text = [&](const char* name, std::string& field) {
    if (auto v = param(req, name)) field = *v;
  };
  text("title", p.title);
  text("access_type", p.access_type);
  text("summary", p.summary);
  text("tags", p.tags);
  text("cover_image", p.cover_image);
  text("link1_provider", p.link1_provider);
  text("link1_url", p.link1_url);
  text("link1_extract_code", p.link1_extract_code);
  text("link2_provider", p.link2_provider);
  text("link2_url", p.link2_url);
  text("link2_extract_code", p.link2_extract_code);
  if (auto v = param(req, "category_id")) {
    auto id = to_int(*v);
    if (!id) return "分类无效";
    // 0 stands for no category and skips the lookup; submit_pack is what refuses it.
    if (*id != 0 && s.category_name(*id).empty()) return "分类不存在";
    p.category_id = *id;
  }
  if (auto v = param(req, "tracklist_json")) {
    // With the last argument false, bad JSON gives a discarded value instead of an exception.
    Json list = Json::parse(*v, nullptr, false);
    if (list.is_discarded()) return "曲目清单格式错误";
    p.tracklist = std::move(list);
  }
  // Checked after the merge, so a form that leaves out the title is judged by the one the pack
  // already has.
  if (blank(p.title)) return "请填写资源包标题";
  if (p.access_type != "free" && p.access_type != "vip") return "访问类型无效";
  return {};
}

void save_pack(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  // A missing id counts as 0, which means a new pack; text that isn't a number is refused.
  const auto id = to_int(param(req, "id").value_or("0"));
  if (!id) return reply_fail(res, 400, "资源包编号无效", 400);
  // All changes go to this copy, so a refused form leaves the stored pack as it was.
  FakePack draft;
  if (*id == 0) {
    draft.owner = user->username;
  } else {
    FakePack* existing = find_pack(ctx, *user, *id, res);
    if (existing == nullptr) return;
    if (!may_edit(*existing, *user)) return reply_fail(res, 403, "当前状态不可编辑", 403);
    draft = *existing;
  }
  if (std::string error = apply_form(ctx.state, draft, req); !error.empty())
    return reply_fail(res, 400, error, 400);
  // Saving a rejected pack reopens it as a draft. The review note stays until submit_pack clears
  // it.
  if (draft.status == "rejected") draft.status = "draft";
  draft.updated_at = now_text();
  // Drawn only once the form has passed, so a refused one uses up no id.
  if (*id == 0) draft.id = ctx.state.next_pack_id++;
  // The reply reads the stored pack because draft has been moved from.
  FakePack& stored = ctx.state.packs[draft.id] = std::move(draft);
  reply_ok(res, pack_record_json(ctx.state, stored, *user));
}

void delete_pack(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  auto id = to_int(req.matches[1]);
  FakePack* p = id ? find_pack(ctx, *user, *id, res) : nullptr;
  if (p == nullptr) {
    // Only for an id that didn't parse; otherwise find_pack has sent the answer.
    if (!id) reply_fail(res, 404, "资源包不存在", 404);
    return;
  }
  // An admin may delete a pack in any status, other users only a draft. A pack they can't see has
  // already ended in the 404 above.
  if (p->status != "draft" && !user->is_admin) return reply_fail(res, 403, "只能删除草稿", 403);
  ctx.state.packs.erase(p->id);
  reply_ok(res);
}

void submit_pack(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  // Unlike in save_pack, a missing id is an error: it becomes empty text, which to_int refuses.
  auto id = to_int(param(req, "id").value_or(""));
  if (!id) return reply_fail(res, 400, "资源包编号无效", 400);
  FakePack* p = find_pack(ctx, *user, *id, res);
  if (p == nullptr) return;
  if (!may_submit(*p, *user)) return reply_fail(res, 400, "当前状态不可提交审核", 400);
  // save_pack accepts a draft without category or link; this is where they become required. The
  // second link stays optional.
  if (blank(p->title) || p->category_id == 0 || blank(p->link1_url)) {
    return reply_fail(res, 400, "请先完善标题、分类和下载链接", 400);
  }
  p->status = "pending_review";
  p->submitted_at = now_text();
  p->updated_at = p->submitted_at;
  // Drops the note of an earlier review, so it doesn't show beside the new submission.
  p->review_note.clear();
  reply_ok(res);
}

void categories(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  // The list is the same for everyone; the user is needed only to get in.
  if (require_user(ctx.state, req, res) == nullptr) return;
  Json list = Json::array();
  for (const auto& c : ctx.state.categories) list.push_back(Json{{"id", c.id}, {"name", c.name}});
  reply_ok(res, std::move(list));
}

// POST /__fake/packs/{id}/review {status, review_note}: the reviewer's verdict.
void review(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  Json body = Json::parse(req.body, nullptr, false);
  auto id = to_int(req.matches[1]);
  std::lock_guard lock(ctx.state.mu);
  // An id that doesn't parse becomes end(), so the test below covers it together with an unknown
  // pack. Body text that isn't JSON is caught there too, since a discarded value is no object.
  auto it = id ? ctx.state.packs.find(*id) : ctx.state.packs.end();
  if (it == ctx.state.packs.end() || !body.is_object())
    return reply_fail(res, 400, "unknown pack or bad body", 400);
  FakePack& p = it->second;
  // A key the body leaves out keeps the pack's present value, so a test can change the note alone.
  p.status = body.value("status", p.status);
  p.review_note = body.value("review_note", p.review_note);
  p.updated_at = now_text();
  // Set at the first publication only; publishing the pack again keeps the original time.
  if (p.status == "published" && p.published_at.empty()) p.published_at = p.updated_at;
  reply_ok(res, Json{{"id", p.id}, {"status", p.status}});
}

}  // namespace

void register_packs_routes(FakeServerContext& ctx) {
  ctx.get("/api/veltrane/packs", [&ctx](const auto& req, auto& res) { list_packs(ctx, req, res); });
  // The optional minus lets a negative id reach the handler and get its JSON answer. Words such as
  // "save" don't match the pattern.
  ctx.get(R"(/api/veltrane/packs/(-?\d+))", [&ctx](const auto& req, auto& res) { get_pack(ctx, req, res); });
  ctx.post("/api/veltrane/packs/save", [&ctx](const auto& req, auto& res) { save_pack(ctx, req, res); });
  ctx.post("/api/veltrane/packs/submit", [&ctx](const auto& req, auto& res) { submit_pack(ctx, req, res); });
  ctx.del(R"(/api/veltrane/packs/(-?\d+))",
          [&ctx](const auto& req, auto& res) { delete_pack(ctx, req, res); });
  ctx.get("/api/veltrane/categories", [&ctx](const auto& req, auto& res) { categories(ctx, req, res); });
  ctx.control_post(R"(/__fake/packs/(\d+)/review)",
                   [&ctx](const auto& req, auto& res) { review(ctx, req, res); });
}

}  // namespace korval::fake
