// Contracts: partner sites, generation, signing, status, pending transfer
// groups, and the HTML and PDF documents. Replies use the contract
// envelope {success, message, data}.
#include <charconv>

#include <fmt/format.h>

#include "fake_server/contract_area.h"
#include "fake_server/fake_server_context.h"
#include "fake_server/seed_data.h"

namespace korval::fake {
namespace {

// Contract state lives inside ctx.state, so the handlers here take ctx.state.mu before they call
// this.
ContractArea& contract_area(FakeServerContext& ctx) { return ctx.state.area<ContractArea>(); }

// A null data leaves the key out of the envelope instead of sending null. Refusals such as an
// empty works list keep HTTP 200 and differ only by success being false, so callers that want
// another status, like the 401 of contract_user, pass it explicitly.
void reply_contract(httplib::Response& res, bool success, const std::string& message, Json data = nullptr,
                    int http_status = 200) {
  Json body = {{"success", success}, {"message", message}};
  if (!data.is_null()) body["data"] = std::move(data);
  reply_json(res, body, http_status);
}

// On null the 401 reply is already written, so the caller must return at once without replying
// again. The caller holds ctx.state.mu.
const FakeUser* contract_user(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const FakeUser* user = bearer_user(ctx.state, req);
  if (user == nullptr) reply_contract(res, false, "登录已失效，请重新登录", nullptr, 401);
  return user;
}

// Text counts as an id only when from_chars uses all of it and the value fits 64 bits: "-12" gives
// -12, while "", "12a" and a number that overflows give nullopt.
std::optional<std::int64_t> id_of(const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The pdf_url is built from contract_no, and the pdf handler finds the contract by that same
// number. A new number format must therefore stay within the letters, digits and hyphens that the
// /files/contracts/ route pattern accepts.
Json item_json(const FakeContract& c) {
  return Json{{"id", c.id},
              {"contract_no", c.contract_no},
              {"pdf_url", "/files/contracts/" + c.contract_no + ".pdf"},
              {"title", c.title},
              {"type", c.type}};
}

// Takes the next id and derives the number from it, so id 12 becomes KV-12. The owner set here is
// what owned() and the pdf handler compare with later. Status and pdf_ready keep their defaults
// until confirm or status changes them.
FakeContract& new_contract(ContractArea& a, const std::string& owner, const std::string& title,
                           const std::string& type, const Json& work) {
  FakeContract c;
  c.id = a.next_contract++;
  c.contract_no = fmt::format("KV-{}", c.id);
  c.title = title;
  c.type = type;
  c.owner = owner;
  c.work = work;
  // std::move is only a cast, so c.id is still intact when it selects the map slot; the contents
  // move in the assignment itself.
  return a.contracts[c.id] = std::move(c);
}

// An unknown id and a contract of another user both give nullptr, so callers answer the two alike.
// The pointer leads into a.contracts and may be used only while the lock is held.
FakeContract* owned(ContractArea& a, std::int64_t id, const FakeUser& user) {
  auto it = a.contracts.find(id);
  return it == a.contracts.end() || it->second.owner != user.username ? nullptr : &it->second;
}

void partner_sites(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  if (contract_user(ctx, req, res) == nullptr) return;
  reply_contract(res, true, "ok", contract_area(ctx).partner_sites);
}

void generate(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = contract_user(ctx, req, res);
  if (user == nullptr) return;
  ContractArea& a = contract_area(ctx);
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) return reply_contract(res, false, "请求格式错误", nullptr, 400);
  // Recorded before the checks below, so a request refused for its works or its publishing type is
  // kept as well.
  a.generate_requests.push_back(body);
  const Json works = body.value("works_list", Json());
  // A missing works_list was read as null, which fails is_array and gets the same answer as an
  // empty list.
  if (!works.is_array() || works.empty()) return reply_contract(res, false, "请至少提供一首作品");
  const std::string scene = body.value("contract_scene", "batch_upload");
  // A batch may leave its publishing type open; an original release names it.
  const Json publish_type = body.value("publish_type", Json());
  // The key must be present as a string in both scenes, since a missing one reads as null. An
  // empty string passes for batch_upload and is refused for original_upload.
  if (!publish_type.is_string() || (scene == "original_upload" && publish_type.get<std::string>().empty())) {
    return reply_contract(res, false, "缺少发行类型");
  }
  Json list = Json::array();
  for (const Json& w : works) {
    // contains must come before the lookup, because operator[] on a const Json requires the key to
    // exist. A work without a usable title still gets its contract, with nothing between the title
    // marks.
    const std::string title =
        w.is_object() && w.contains("title") && w["title"].is_string() ? w["title"].get<std::string>() : "";
    list.push_back(
        item_json(new_contract(a, user->username, "音乐作品授权协议《" + title + "》", "license", w)));
  }
  const Json sites = body.value("partner_site_ids", Json::array());
  // One distribution contract covers all chosen sites and stores their list as its work. Two works
  // with two sites and an agreement type set give 2 + 1 + 1 = 4 contracts in the reply.
  if (sites.is_array() && !sites.empty()) {
    list.push_back(item_json(new_contract(a, user->username, "合作站点分发协议", "distribution", sites)));
  }
  // Empty means no extra agreement. The config route sets this text, which becomes the type of one
  // more contract over the whole works list.
  if (!a.agreement_type.empty()) {
    list.push_back(item_json(new_contract(a, user->username, "作品版权授权协议", a.agreement_type, works)));
  }
  reply_contract(res, true, "合同已生成",
                 Json{{"contracts", list}, {"upload_mode", scene == "original_upload" ? "single" : "batch"}});
}

void confirm(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = contract_user(ctx, req, res);
  if (user == nullptr) return;
  ContractArea& a = contract_area(ctx);
  Json body = Json::parse(req.body, nullptr, false);
  const Json ids = body.is_object() ? body.value("contract_ids", Json()) : Json();
  if (!ids.is_array() || ids.empty()) return reply_contract(res, false, "请选择要签署的合同");
  // Checking and signing are separate passes so that a request is signed whole or not at all: with
  // ids 7 and 99, where 99 is unknown, the reply is a refusal and 7 stays as it was. The pointers
  // stay usable because no contract is added or removed in between. A repeated id is just signed
  // twice with the same result.
  std::vector<FakeContract*> found;
  for (const Json& id : ids) {
    FakeContract* c = id.is_number_integer() ? owned(a, id.get<std::int64_t>(), *user) : nullptr;
    if (c == nullptr) return reply_contract(res, false, fmt::format("合同 {} 不存在", id.dump()));
    found.push_back(c);
  }
  for (FakeContract* c : found) {
    c->status = "signed";
    // Signing makes the PDF available at once, without the polls that status otherwise counts.
    c->pdf_ready = true;
  }
  // A transfer group is done once all its contracts are signed.
  std::erase_if(a.pending, [&](const PendingGroup& g) {
    // Groups of other owners are tested too, which changes nothing while one of their contracts is
    // unsigned. Signing one of the two seeded transfers leaves the group in place. all_of is true
    // for an empty list, so a group without contracts would be dropped.
    return std::all_of(g.contract_ids.begin(), g.contract_ids.end(),
                       [&](std::int64_t id) { return a.contracts[id].status == "signed"; });
  });
  reply_contract(res, true, "签署成功");
}

void status(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = contract_user(ctx, req, res);
  if (user == nullptr) return;
  // The route pattern guarantees digits, but a number too large for 64 bits still gives no id; -1
  // is then looked up like any other id.
  FakeContract* c = owned(contract_area(ctx), id_of(req.matches[1]).value_or(-1), *user);
  if (c == nullptr) return reply_contract(res, false, "合同不存在");
  // The PDF is rendered in the background: the first poll still finds it
  // generating.
  if (++c->status_polls > 1) c->pdf_ready = true;
  // Signed contracts and the seeded transfers have pdf_ready set beforehand, so they report ready
  // on their first poll.
  reply_contract(res, true, "ok",
                 Json{{"pdf_status", c->pdf_ready ? "ready" : "generating"}, {"status", c->status}});
}

void pending(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = contract_user(ctx, req, res);
  if (user == nullptr) return;
  ContractArea& a = contract_area(ctx);
  Json groups = Json::array();
  // confirm erases a group once its contracts are all signed, so what remains here still waits for
  // a signature.
  for (const PendingGroup& g : a.pending) {
    if (g.owner != user->username) continue;
    Json works = Json::array();
    for (const auto& t : g.work_titles) works.push_back({{"title", t}});
    Json contracts = Json::array();
    for (std::int64_t id : g.contract_ids)
      contracts.push_back({{"id", id}, {"title", a.contracts[id].title}});
    groups.push_back({{"transfer_no", g.transfer_no},
                      {"created_at", g.created_at},
                      {"track_count", g.work_titles.size()},
                      {"works", works},
                      {"contracts", contracts}});
  }
  reply_contract(res, true, "ok", Json{{"groups", groups}});
}

// If the script did run, it would leave data-script-ran="yes" on the body, a mark that can be
// looked for in the frame.
std::string html_document(const FakeContract& c, const std::string& username) {
  // The inline script must never run: the page shows contracts in a
  // sandboxed frame without scripts.
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>{0}</title></head><body>"
      "<h1>{0}</h1><p>合同编号：{1}</p><p>乙方：{2}</p>"
      "<p>第一条 乙方授权平台在约定范围内发行、传播上述作品。</p>"
      "<script>document.body.setAttribute('data-script-ran', 'yes')</script></body></html>",
      c.title, c.contract_no, username);
}

// Reading the text neither needs pdf_ready nor counts as a status poll, so it works right after
// generation and does not move the PDF along.
void html(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = contract_user(ctx, req, res);
  if (user == nullptr) return;
  FakeContract* c = owned(contract_area(ctx), id_of(req.matches[1]).value_or(-1), *user);
  if (c == nullptr) return reply_contract(res, false, "合同不存在");
  reply_contract(res, true, "ok", Json{{"html", html_document(*c, user->username)}});
}

// The title sits on a line starting with %, which PDF treats as a comment, so documents of
// different contracts differ in their bytes without any page content.
std::string pdf_bytes(const std::string& title) {
  return "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n% " + title + "\ntrailer << /Root 1 0 R >>\n%%EOF\n";
}

// Uses bearer_user directly because this address answers without the contract envelope, even for
// the 401. The map is keyed by id and the address carries the number, hence the scan. A PDF that
// is not ready is answered with an HTML page and no error status, so the content type is what
// tells the two apart. Another user's contract ends in the same 404 as an unknown one.
void pdf(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = bearer_user(ctx.state, req);
  if (user == nullptr) return reply_json(res, Json{{"message", "未登录"}}, 401);
  ContractArea& a = contract_area(ctx);
  for (const auto& [id, c] : a.contracts) {
    if (c.contract_no != req.matches[1] || c.owner != user->username) continue;
    if (!c.pdf_ready) {
      res.set_content("<html><body>合同正在生成</body></html>", "text/html; charset=utf-8");
      return;
    }
    res.set_content(pdf_bytes(c.title), "application/pdf");
    return;
  }
  res.status = 404;
  res.set_content("<html><body>Not Found</body></html>", "text/html");
}

void configure_contract(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) return reply_json(res, Json{{"error", "expected a JSON object"}}, 400);
  ContractArea& a = contract_area(ctx);
  // Keys left out of the body keep their current value. Sending an empty agreement_type switches
  // the extra contract of generate off again.
  if (body.contains("agreement_type")) a.agreement_type = body.value("agreement_type", "");
  // The list is replaced as a whole, not merged with the seeded sites.
  if (body.contains("partner_sites")) a.partner_sites = body["partner_sites"];
  reply_json(res, Json{{"ok", true}});
}

}  // namespace

ContractArea::ContractArea() {
  partner_sites = Json::array(
      {{{"id", 1}, {"name", "声海音乐"}}, {{"id", 2}, {"name", "律动 FM"}}, {{"id", 3}, {"name", "云听"}}});
  // One transfer waiting for the seeded creator: two tracks that the
  // platform uploaded on the creator's behalf.
  PendingGroup g{"TR-20240601-001", kCreatorName, "2024-06-01 10:00:00", {"Night Drive", "Paper Moon"}, {}};
  for (const char* title : {"Night Drive", "Paper Moon"}) {
    FakeContract c;
    c.id = next_contract++;
    c.contract_no = fmt::format("KV-{}", c.id);
    c.title = fmt::format("作品转移授权协议《{}》", title);
    c.type = "transfer";
    c.owner = kCreatorName;
    c.pdf_ready = true;
    c.transfer_no = g.transfer_no;
    c.work = Json{{"title", title}};
    // The group refers to its contracts by id, and both pending and confirm look them up in
    // contracts, so each id listed here needs its entry there.
    g.contract_ids.push_back(c.id);
    contracts[c.id] = std::move(c);
  }
  pending.push_back(std::move(g));
}

void register_contract_routes(FakeServerContext& ctx) {
  ctx.get("/api/partner/sites", [&ctx](const auto& req, auto& res) { partner_sites(ctx, req, res); });
  ctx.post("/api/contract/generate-batch", [&ctx](const auto& req, auto& res) { generate(ctx, req, res); });
  ctx.post("/api/contract/confirm-batch", [&ctx](const auto& req, auto& res) { confirm(ctx, req, res); });
  // The pattern lets a minus sign through so that a negative id reaches the handler and gets its
  // envelope reply instead of an unmatched route.
  ctx.get(R"(/api/contract/status/(-?\d+))", [&ctx](const auto& req, auto& res) { status(ctx, req, res); });
  ctx.get("/api/contract/pending-transfer", [&ctx](const auto& req, auto& res) { pending(ctx, req, res); });
  ctx.get(R"(/api/contract/html/(-?\d+))", [&ctx](const auto& req, auto& res) { html(ctx, req, res); });
  ctx.get(R"(/files/contracts/([A-Za-z0-9-]+)\.pdf)",
          [&ctx](const auto& req, auto& res) { pdf(ctx, req, res); });
  // A document host of another origin, as a server may link a PDF to: it
  // serves a PDF to anyone, and a studio path that redirects there.
  ctx.get(R"(/external/pdf/([A-Za-z0-9-]+)\.pdf)",
          [](const auto& req, auto& res) { res.set_content(pdf_bytes(req.matches[1]), "application/pdf"); });
  ctx.control_post("/__fake/contracts/config",
                   [&ctx](const auto& req, auto& res) { configure_contract(ctx, req, res); });
  ctx.get(R"(/files/moved/([A-Za-z0-9-]+)\.pdf)", [](const auto& req, auto& res) {
    // The target names localhost with the port this request arrived on. A browser treats that as
    // another origin when the page was opened under a different host name. The number is not
    // looked up, so any name that fits the pattern is redirected.
    const std::string port = std::to_string(req.local_port);
    res.set_redirect("http://localhost:" + port + "/external/pdf/" + std::string(req.matches[1]) + ".pdf");
  });
}

}  // namespace korval::fake
