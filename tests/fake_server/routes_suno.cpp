// The Suno relay of the studio server: the proxy that forwards the page's
// API calls (and charges the creator's credits), the callback relay that
// keeps what Suno posted for each task, the one-time upload key, and the
// exchange of wallet points for credits.
#include <fmt/format.h>

#include <chrono>
#include <random>

#include "fake_server/fake_server_context.h"
#include "fake_server/relay_credits.h"
#include "fake_server/suno_tasks.h"

namespace korval::fake {
namespace {

// Plays the Suno relay with tasks kept in memory. A proxied call carries a path, and proxy_answer
// uses it to start a task and charge the user, to report on a task, or to give a canned reply.
// SunoTasksArea holds the tasks and the number of polls they need; RelayCreditsArea holds the
// balances that both the proxy and the exchange change. Detail requests and callback requests each
// count as a poll of the task. The handlers hold the state lock throughout their use of these
// areas, and the helpers rely on that.
constexpr double kTaskPrice = 10;

std::string base_of(const httplib::Request& req) { return "http://" + req.get_header_value("Host"); }

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Joins two 64-bit draws into 32 hex digits. The static generator and the serial have no lock of
// their own, so callers must hold the state lock.
std::string new_task_id(SunoTasksArea& area) {
  static std::mt19937_64 rng{std::random_device{}()};
  ++area.serial;
  return fmt::format("{:016x}{:016x}", rng(), rng() ^ area.serial);
}

// The kind of task a generation path starts, or empty for another path.
std::string kind_of(const std::string& path) {
  static const std::map<std::string, std::string> kinds = {
      {"/generate", "music"},
      {"/generate/upload-cover", "music"},
      {"/generate/upload-extend", "music"},
      {"/generate/extend", "music"},
      {"/generate/add-instrumental", "music"},
      {"/generate/add-vocals", "music"},
      {"/generate/mashup", "music"},
      {"/generate/replace-section", "music"},
      {"/generate/sounds", "music"},
      {"/lyrics", "lyrics"},
      {"/wav/generate", "wav"},
      {"/vocal-removal/generate", "stems"},
      {"/midi/generate", "midi"},
      {"/mp4/generate", "mp4"},
      {"/suno/cover/generate", "cover"},
      {"/suno/recovery", "recovery"},
      {"/voice/validate", "phrase"},
      {"/voice/regenerate", "phrase"},
      {"/voice/generate", "voice"},
  };
  auto it = kinds.find(path);
  return it == kinds.end() ? "" : it->second;
}

bool is_detail_path(const std::string& path) {
  return path == "/generate/record-info" || path == "/lyrics/record-info" || path == "/wav/record-info" ||
         path == "/mp4/record-info" || path == "/midi/record-info" || path == "/vocal-removal/record-info" ||
         path == "/suno/cover/record-info" || path == "/suno/recovery/record-info" ||
         path == "/voice/validate-info" || path == "/voice/record-info";
}

// A missing key and a value that is not a string both come back as empty text, so callers test
// only for empty.
std::string text_of(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

Json credit_note(const SunoCredits& c) {
  return {{"user_credits", {{"balance", c.credits}, {"reserved", c.reserved}}}};
}

// Answers one proxied call; `mu` is held.
Json proxy_answer(FakeServerContext& ctx, const FakeUser& user, const Json& call, const std::string& base) {
  auto& area = ctx.state.area<SunoTasksArea>();
  // A reference into the stored record, so the charge below is already visible when the caller
  // builds its credit note.
  SunoCredits& credits = ctx.state.area<RelayCreditsArea>().by_user[user.username];
  const std::string path = text_of(call, "path");
  // Anything but an object is replaced by an empty one, which lets the lookups below run without
  // further type checks.
  const Json query = call.contains("query") && call["query"].is_object() ? call["query"] : Json::object();
  const Json body = call.contains("body") && call["body"].is_object() ? call["body"] : Json::object();

  if (const std::string kind = kind_of(path); !kind.empty()) {
    // Exactly 10 credits still buy a task and leave 0; 9.5 are refused. This comes before the
    // callback check, so a poor user without a callBackUrl sees 429, not 400.
    if (credits.credits < kTaskPrice) return {{"code", 429}, {"msg", "Insufficient credits"}};
    if (!body.contains("callBackUrl")) return {{"code", 400}, {"msg", "callBackUrl is required"}};
    SunoTask t;
    t.id = new_task_id(area);
    t.kind = kind;
    t.type = text_of(body, "type");
    t.title = text_of(body, "title");
    // Some paths send tags and lyrics where others send style and prompt; the second name is read
    // only when the first is empty.
    t.style = text_of(body, "style").empty() ? text_of(body, "tags") : text_of(body, "style");
    t.prompt = text_of(body, "prompt").empty() ? text_of(body, "lyrics") : text_of(body, "prompt");
    t.model = text_of(body, "model");
    t.owner = user.username;
    // Looked for after the fallback to lyrics, so "please fail" in either field marks the task as
    // failing. The match is case-sensitive.
    t.fails = t.prompt.find("fail") != std::string::npos;
    t.created_ms = now_ms();
    // Must stay ahead of the next two statements: a regeneration of an unknown task then stores
    // nothing and costs nothing.
    if (path == "/voice/regenerate" && area.tasks.count(text_of(body, "taskId")) == 0)
      return {{"code", 404}, {"msg", "Record does not exist"}};
    area.tasks[t.id] = t;
    credits.credits -= kTaskPrice;
    return {{"code", 200}, {"msg", "success"}, {"data", {{"taskId", t.id}}}};
  }
  if (is_detail_path(path)) {
    // Both spellings of the query key are accepted, taskId first.
    std::string id = text_of(query, "taskId");
    if (id.empty()) id = text_of(query, "task_id");
    auto it = area.tasks.find(id);
    if (it == area.tasks.end()) return {{"code", 404}, {"msg", "Record does not exist"}};
    // The reply is built before the poll is counted, so the first request sees polls at 0.
    Json reply = suno_task_detail(it->second, area.steps, base);
    ++it->second.polls;
    return reply;
  }
  if (path == "/generate/credit") return {{"code", 200}, {"msg", "success"}, {"data", credits.credits}};
  // The id here is drawn but no task is stored under it, so asking for its details gives 404.
  if (path == "/style/generate")
    return {{"code", 200},
            {"msg", "success"},
            {"data",
             {{"taskId", new_task_id(area)},
              {"param", text_of(body, "content")},
              {"result", text_of(body, "content") + ", warm analog synths, punchy drums, wide stereo"}}}};
  if (path == "/generate/get-timestamped-lyrics")
    return {{"code", 200},
            {"msg", "success"},
            {"data", {{"alignedWords", Json::array({{{"word", "夜色"}, {"startS", 0.5}, {"endS", 1.1}}})}}}};
  if (path == "/generate/generate-persona")
    return {{"code", 200},
            {"msg", "success"},
            {"data", {{"personaId", "persona-" + new_task_id(area).substr(0, 12)}}}};
  if (path == "/voice/check-voice")
    return {{"code", 200}, {"msg", "success"}, {"data", {{"isAvailable", true}}}};
  return {{"code", 404}, {"msg", "unknown path " + path}};
}

}  // namespace

void register_suno_routes(FakeServerContext& ctx) {
  ctx.post("/api/veltrane/suno/request", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    const FakeUser* user = require_user(ctx.state, req, res);
    if (user == nullptr) return;
    Json call = Json::parse(req.body, nullptr, false);
    if (!call.is_object()) return reply_fail(res, 400, "bad request body", 400);
    Json reply = proxy_answer(ctx, *user, call, base_of(req));
    // Read after the call was answered: with 100 credits, a call that starts a task reports a
    // balance of 90.
    if (reply.is_object())
      reply["_korval"] = credit_note(ctx.state.area<RelayCreditsArea>().by_user[user->username]);
    reply_json(res, reply);
  });

  ctx.get(R"(/api/suno/callback/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    auto& area = ctx.state.area<SunoTasksArea>();
    auto it = area.tasks.find(req.matches[1]);
    if (it == area.tasks.end()) return reply_json(res, {{"code", 404}, {"message", "callback not found"}});
    // Uses the same counter as the detail paths, so one poll of each kind brings the task to 2.
    Json record = suno_callback_record(it->second, area.steps, base_of(req));
    ++it->second.polls;
    reply_json(res, record);
  });

  ctx.post("/api/veltrane/suno/upload-credential",
           [&ctx](const httplib::Request& req, httplib::Response& res) {
             std::lock_guard lock(ctx.state.mu);
             const FakeUser* user = require_user(ctx.state, req, res);
             if (user == nullptr) return;
             auto& area = ctx.state.area<SunoTasksArea>();
             // The prefix "suno-up-" is what the file-upload endpoint looks for in the
             // Authorization header; change both together.
             reply_ok(res, {{"api_key", fmt::format("suno-up-{}", new_task_id(area).substr(0, 16))}});
           });

  ctx.post("/api/veltrane/suno/exchange", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    const FakeUser* user = require_user(ctx.state, req, res);
    if (user == nullptr) return;
    Json body = Json::parse(req.body, nullptr, false);
    // A missing or non-integer count becomes 0, which the range check below turns away.
    const int packs = body.is_object() && body.contains("packs") && body["packs"].is_number_integer()
                          ? body["packs"].get<int>()
                          : 0;
    if (packs < 1 || packs > 20) return reply_fail(res, 400, "兑换包数无效", 200);
    SunoCredits& c = ctx.state.area<RelayCreditsArea>().by_user[user->username];
    // Two packs need 90 points: a wallet of exactly 90 passes, drops to 0 and gains 2000 credits.
    // Nothing is changed before this check.
    if (c.wallet_balance < 45.0 * packs) return reply_fail(res, 402, "KOR分余额不足", 200);
    c.wallet_balance -= 45.0 * packs;
    c.credits += 1000.0 * packs;
    reply_json(res, {{"code", 200},
                     {"message", fmt::format("已兑换 {} Suno 积分", 1000 * packs)},
                     {"data", {{"user_balance", c.credits}, {"wallet_balance", c.wallet_balance}}}});
  });

  // {steps}: polls until a task is done.
  ctx.control_post("/__fake/suno-steps", [&ctx](const httplib::Request& req, httplib::Response& res) {
    Json j = Json::parse(req.body, nullptr, false);
    std::lock_guard lock(ctx.state.mu);
    // Without an integer the setting stays as it was and the post still succeeds; 0 or a negative
    // number becomes 1.
    if (j.is_object() && j.contains("steps") && j["steps"].is_number_integer())
      ctx.state.area<SunoTasksArea>().steps = std::max(1, j["steps"].get<int>());
    reply_ok(res);
  });
  ctx.control_get("/__fake/suno-tasks", [&ctx](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    Json list = Json::array();
    for (const auto& [id, t] : ctx.state.area<SunoTasksArea>().tasks)
      list.push_back(
          {{"id", id}, {"kind", t.kind}, {"type", t.type}, {"title", t.title}, {"polls", t.polls}});
    reply_ok(res, list);
  });
}

}  // namespace korval::fake
