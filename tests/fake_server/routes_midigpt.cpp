// The MIDI model service behind the studio server: a health check and a
// generate step that fills the requested track's bars of the window score
// with fixed notes. They include what the page must repair or drop: notes
// out of the key and out of the track's range, a negative duration, a
// duration that is no number, and the older "onset"/"duration" names.
#include "fake_server/fake_server_context.h"

namespace korval::fake {
namespace {

struct MidiGptArea {
  bool ready = true;
  std::string not_ready_message = "B 节点 midigpt-http 正在加载模型";
  bool empty_reply = false;  // the next generate answers a score without tracks
};

Json bar_notes(int track_id, int bar, int lo, int hi) {
  const int base = lo + (bar * 5 + track_id * 3) % std::max(1, hi - lo + 1);
  Json notes = Json::array();
  notes.push_back({{"pitch", base}, {"onset_ticks", 0}, {"duration_ticks", 420}, {"velocity", 96}});
  notes.push_back({{"pitch", base + 1}, {"onset_ticks", 480}, {"duration_ticks", 420}, {"velocity", 200}});
  notes.push_back({{"pitch", lo - 14}, {"onset", 960}, {"duration", 240}, {"velocity", 80}});
  notes.push_back({{"pitch", hi + 13}, {"onset_ticks", 1440}, {"duration_ticks", 400}});
  notes.push_back({{"pitch", base}, {"onset_ticks", 1200}, {"duration_ticks", -30}, {"velocity", 70}});
  notes.push_back({{"pitch", base}, {"onset_ticks", 1300}, {"duration_ticks", "NaN"}, {"velocity", 70}});
  return notes;
}

}  // namespace

void register_midigpt_routes(FakeServerContext& ctx) {
  ctx.post("/api/veltrane/midigpt/health", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    if (require_user(ctx.state, req, res) == nullptr) return;
    const auto& area = ctx.state.area<MidiGptArea>();
    if (!area.ready)
      return reply_json(res,
                        {{"code", 200}, {"data", {{"ready", false}}}, {"message", area.not_ready_message}});
    reply_ok(res, {{"ready", true}, {"model", "midigpt-fake"}});
  });

  ctx.post("/api/veltrane/midigpt/generate", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    if (require_user(ctx.state, req, res) == nullptr) return;
    auto& area = ctx.state.area<MidiGptArea>();
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("score") || !body["score"].is_object() ||
        !body.contains("request")) {
      return reply_fail(res, 400, "score and request required", 400);
    }
    if (area.empty_reply) {
      area.empty_reply = false;
      return reply_ok(res, {{"score", {{"resolution", 480}, {"tracks", Json::array()}}}});
    }
    Json score = body["score"];
    const Json tracks = body["request"].value("tracks", Json::array());
    for (const auto& t : tracks) {
      if (!t.value("autoregressive", false)) continue;
      const int id = t.value("id", -1);
      if (id < 0 || !score.contains("tracks") || id >= static_cast<int>(score["tracks"].size())) {
        return reply_fail(res, 400, "track out of range", 400);
      }
      const Json shape = t["controls"]["pitch_mask"]["shape"];
      const int lo = shape.value("min", 48);
      const int hi = shape.value("max", 72);
      Json& bars = score["tracks"][static_cast<std::size_t>(id)]["bars"];
      for (int b : t.value("bars", std::vector<int>{})) {
        if (b < 0 || b >= static_cast<int>(bars.size())) continue;
        bars[static_cast<std::size_t>(b)]["notes"] = bar_notes(id, b, lo, hi);
      }
    }
    reply_ok(res, {{"score", score}});
  });

  // {ready, message, emptyReply}
  ctx.control_post("/__fake/midigpt", [&ctx](const httplib::Request& req, httplib::Response& res) {
    Json j = Json::parse(req.body, nullptr, false);
    if (!j.is_object()) return reply_fail(res, 400, "need an object", 400);
    std::lock_guard lock(ctx.state.mu);
    auto& area = ctx.state.area<MidiGptArea>();
    area.ready = j.value("ready", area.ready);
    area.not_ready_message = j.value("message", area.not_ready_message);
    area.empty_reply = j.value("emptyReply", area.empty_reply);
    reply_ok(res);
  });
}

}  // namespace korval::fake
