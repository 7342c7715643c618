// The arranger service of the genre page: a genre's corpus grows with
// ingests, a training advances with every status asked, and a generation
// advances the same way until it leaves a multi-track arrangement.
#include <cmath>

#include "base/base64.h"
#include "fake_server/fake_server_context.h"

namespace korval::fake {
namespace {

// The refusal text in the ingest handler spells out 12 as well, so the two have to change
// together.
constexpr std::size_t kMaxIngestFiles = 12;

// What one user has for one genre. Training and generation are separate tracks of progress and may
// run at the same time. A new training leaves has_model set, so generating from the earlier model
// stays possible meanwhile.
struct Genre {
  std::vector<std::string> files;
  bool has_model = false;
  bool training = false;
  double train_percent = 0;
  std::string job_id;
  bool generating = false;
  double generate_percent = 0;
  std::string generate_phase;
  std::string generate_message;
  Json request = Json::object();
  Json last_arrangement;  // null until a generation completes
};

// One set for the whole server. It is read when a status is asked, so a change also affects runs
// already under way.
struct Behaviour {
  double train_step = 25;     // percent per status asked
  double generate_step = 50;  // likewise
  bool immediate = false;     // generate answers with the arrangement at once
  std::string fail;           // a generation that ends in this failure
  bool empty = false;         // a generation that completes without notes
};

struct ArrangerArea {
  std::map<std::string, Genre> genres;  // by user and genre
  Behaviour how;
  int jobs = 0;
};

Json note(double start, double end, int pitch, int velocity) {
  return {{"pitch", pitch}, {"start", start}, {"end", end}, {"velocity", velocity}};
}

// Eight bars of a drum beat, a root bass line, minor or major chords and a
// lead line in the asked key.
Json arrangement(const Json& request, bool empty) {
  // A tempo of zero or less falls back to 128, which keeps the division below from giving endless
  // or negative times.
  const double bpm = request.value("bpm", 128.0) > 0 ? request.value("bpm", 128.0) : 128.0;
  // Keys of 12 and above wrap into one octave, so 14 becomes 2.
  const int key = static_cast<int>(request.value("key", 0)) % 12;
  const bool major = request.value("scale", std::string("minor")) == "major";
  const int third = major ? 4 : 3;
  // Seconds per beat, from which all note times follow. At 120 bpm a beat is 0.5 s and a bar 2 s,
  // so the eight bars last 16 s.
  const double beat = 60.0 / bpm;
  Json drums = Json::array(), bass = Json::array(), chords = Json::array(), lead = Json::array();
  if (!empty) {
    // Semitones above the key for each bar; the four repeat, so the eight bars go through them
    // twice.
    const int roots[] = {0, 5, 7, 3};
    for (int bar = 0; bar < 8; ++bar) {
      const double t0 = bar * 4 * beat;
      for (int b = 0; b < 4; ++b) {
        // Pitch 36 falls on each beat and 42 halfway between beats, while 38 joins on the second
        // and fourth.
        drums.push_back(note(t0 + b * beat, t0 + b * beat + 0.1, 36, 110));
        drums.push_back(note(t0 + (b + 0.5) * beat, t0 + (b + 0.5) * beat + 0.05, 42, 80));
        if (b % 2 == 1) drums.push_back(note(t0 + b * beat, t0 + b * beat + 0.1, 38, 100));
      }
      const int root = 36 + key + roots[bar % 4];
      for (int e = 0; e < 8; ++e) bass.push_back(note(t0 + e * beat / 2, t0 + (e + 1) * beat / 2, root, 96));
      // Root, third and fifth, an octave above the bass. In a minor key 0 the first bar has root
      // 36, so the chord is 48, 51 and 55; in major the middle note is 52.
      for (int interval : {12, 12 + third, 19})
        chords.push_back(note(t0, t0 + 4 * beat, root + interval, 70));
      // The remainder keeps the line within 0 to 7 semitones above 60 + key. Bar 1 gives 1, 3, 5,
      // 7 and bar 7 gives 7, 1, 3, 5.
      for (int s = 0; s < 4; ++s)
        lead.push_back(note(t0 + s * beat, t0 + (s + 0.75) * beat, 60 + key + (s * 2 + bar) % 8, 90));
    }
  }
  auto track = [](const char* name, int program, bool drum, Json notes) {
    return Json{{"name", name}, {"program", program}, {"is_drum", drum}, {"notes", std::move(notes)}};
  };
  // All four tracks are present even for an empty request, just without notes. The result is thus
  // never null and still counts as a last arrangement.
  return {{"bpm", bpm},
          {"instruments", Json::array({track("Drums", 0, true, drums), track("Bass", 33, false, bass),
                                       track("Chords", 89, false, chords), track("Lead", 81, false, lead)})}};
}

Json status_of(const std::string& name, const Genre& g, bool include_midi) {
  Json s = {{"genre", name},
            {"midiCount", g.files.size()},
            {"hasModel", g.has_model},
            {"training", g.training},
            {"progress",
             {{"phase", g.training ? "train" : (g.has_model ? "done" : "")}, {"percent", g.train_percent}}},
            {"generating", g.generating},
            {"generateProgress",
             {{"phase", g.generate_phase},
              {"percent", g.generate_percent},
              {"message", g.generate_message},
              {"rate", g.generating ? 42.5 : 0}}},
            {"hasLastArrangement", !g.last_arrangement.is_null()},
            {"jobId", g.job_id}};
  // This may be the arrangement of an earlier generation: it stays in place while a new one runs
  // and also when that one fails.
  if (include_midi && !g.last_arrangement.is_null()) s["midi"] = g.last_arrangement;
  return s;
}

// One status asked: a running training or generation moves on.
void advance(Genre& g, const Behaviour& how) {
  if (g.training) {
    // The cap keeps a step that does not divide 100 from overshooting: steps of 40 give 40, 80,
    // 100. With the default of 25 the model is there at the fourth status.
    g.train_percent = std::min(100.0, g.train_percent + how.train_step);
    if (g.train_percent >= 100) {
      g.training = false;
      g.has_model = true;
    }
  }
  if (g.generating) {
    g.generate_percent = std::min(100.0, g.generate_percent + how.generate_step);
    g.generate_phase = "running";
    g.generate_message = "正在生成 " + std::to_string(static_cast<int>(g.generate_percent)) + "%";
    if (g.generate_percent >= 100) {
      g.generating = false;
      // The outcome is settled only at 100 percent. A failing generation therefore reports
      // "running" like any other until its last status.
      if (!how.fail.empty()) {
        g.generate_phase = "failed";
        g.generate_message = how.fail;
      } else {
        g.generate_phase = "completed";
        g.generate_message = "已完成";
        // Built from the request that generate stored, since the status request that gets here
        // does not carry the tempo or key.
        g.last_arrangement = arrangement(g.request, how.empty);
      }
    }
  }
}

// The genre of a request body, or an answer of 400.
std::optional<std::string> genre_of(const Json& body, httplib::Response& res) {
  if (!body.is_object() || !body.contains("genre") || !body["genre"].is_string() ||
      body["genre"].get<std::string>().empty()) {
    reply_fail(res, 400, "genre required", 400);
    return std::nullopt;
  }
  return body["genre"].get<std::string>();
}

}  // namespace

void register_arranger_routes(FakeServerContext& ctx) {
  // Wraps a handler in the steps all genre routes share: lock, sign-in, genre. The handler runs
  // with the lock held and only when no refusal has been written. It is captured by value because
  // the returned closure outlives this call.
  auto with_genre = [&ctx](auto handle) {
    return [&ctx, handle](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(ctx.state.mu);
      const FakeUser* user = require_user(ctx.state, req, res);
      if (user == nullptr) return;
      Json body = Json::parse(req.body, nullptr, false);
      auto genre = genre_of(body, res);
      if (!genre) return;
      auto& area = ctx.state.area<ArrangerArea>();
      // Indexing creates the genre at first mention, so an unknown one answers with no files and
      // no model instead of an error. The line break keeps user "ab" with genre "c" apart from
      // user "a" with genre "bc".
      handle(area, area.genres[user->username + "\n" + *genre], *genre, body, res);
    };
  };

  ctx.post("/api/veltrane/arranger/status",
           with_genre([](ArrangerArea& area, Genre& g, const std::string& name, const Json& body,
                         httplib::Response& res) {
             // Moves on before answering, so the status that completes a generation already
             // carries its arrangement if includeMidi is set. The other genre routes do not
             // advance anything.
             advance(g, area.how);
             reply_ok(res, status_of(name, g, body.value("includeMidi", false)));
           }));

  ctx.post("/api/veltrane/arranger/ingest", with_genre([](ArrangerArea&, Genre& g, const std::string& name,
                                                          const Json& body, httplib::Response& res) {
             const Json files = body.value("files", Json::array());
             if (!files.is_array() || files.empty()) return reply_fail(res, 400, "没有文件", 200);
             if (files.size() > kMaxIngestFiles) return reply_fail(res, 413, "一次最多 12 个文件", 413);
             for (const auto& f : files) {
               auto bytes = base64_decode(f.value("data", ""));
               const std::string n = f.value("name", "");
               // The length check has to come before the copy of the first four bytes, which would
               // otherwise read past the end.
               if (!bytes || bytes->size() < 4) return reply_fail(res, 400, n + " 不是有效文件", 200);
               const std::string head(bytes->begin(), bytes->begin() + 4);
               if (head != "FLhd" && head != "MThd")
                 return reply_fail(res, 400, n + " 不是 FLP 或 MIDI", 200);
               // Only the name is kept; the contents serve for the check of the leading four
               // bytes. Files ahead of a refused one have already joined the corpus.
               g.files.push_back(n);
             }
             reply_ok(res, status_of(name, g, false));
           }));

  ctx.post("/api/veltrane/arranger/train",
           with_genre([](ArrangerArea& area, Genre& g, const std::string& name, const Json&,
                         httplib::Response& res) {
             if (g.files.empty()) return reply_fail(res, 400, "这个流派还没有语料", 200);
             g.training = true;
             g.train_percent = 0;
             // The counter is shared by all users and genres. Generate sets no ID of its own, so
             // jobId keeps naming the latest training.
             g.job_id = "job-" + std::to_string(++area.jobs);
             reply_ok(res, status_of(name, g, false));
           }));

  ctx.post("/api/veltrane/arranger/generate",
           with_genre([](ArrangerArea& area, Genre& g, const std::string& name, const Json& body,
                         httplib::Response& res) {
             if (!g.has_model) return reply_fail(res, 400, "这个流派还没有模型", 200);
             g.request = body;
             // The immediate way never enters the queue, so the configured failure does not apply
             // to it; only the empty setting does.
             if (area.how.immediate) {
               g.last_arrangement = arrangement(body, area.how.empty);
               Json s = status_of(name, g, true);
               // Overrides the reply alone: a generation queued earlier for this genre may still
               // be marked as running in g.
               s["generating"] = false;
               return reply_ok(res, s);
             }
             // Asking again during a run starts over from 0 percent with the new request.
             g.generating = true;
             g.generate_percent = 0;
             g.generate_phase = "queued";
             g.generate_message = "已排队";
             reply_ok(res, {{"genre", name},
                            {"generating", true},
                            {"generateProgress", status_of(name, g, false)["generateProgress"]}});
           }));

  // {train_step, generate_step, immediate, fail, empty}
  ctx.control_post("/__fake/arranger", [&ctx](const httplib::Request& req, httplib::Response& res) {
    Json j = Json::parse(req.body, nullptr, false);
    if (!j.is_object()) return reply_fail(res, 400, "need an object", 400);
    std::lock_guard lock(ctx.state.mu);
    Behaviour& how = ctx.state.area<ArrangerArea>().how;
    // Each setting falls back to its present value, so keys left out of the request stay as they
    // were.
    how.train_step = j.value("train_step", how.train_step);
    how.generate_step = j.value("generate_step", how.generate_step);
    how.immediate = j.value("immediate", how.immediate);
    how.fail = j.value("fail", how.fail);
    how.empty = j.value("empty", how.empty);
    reply_ok(res);
  });

  // {username, genre, files (count), has_model}: a genre as a test needs it.
  ctx.control_post("/__fake/arranger-genre", [&ctx](const httplib::Request& req, httplib::Response& res) {
    Json j = Json::parse(req.body, nullptr, false);
    if (!j.is_object() || !j.contains("username") || !j.contains("genre"))
      return reply_fail(res, 400, "need username and genre", 400);
    std::lock_guard lock(ctx.state.mu);
    // The key has to be put together exactly as in with_genre, or the routes would look at a
    // different genre.
    Genre& g = ctx.state.area<ArrangerArea>()
                   .genres[j["username"].get<std::string>() + "\n" + j["genre"].get<std::string>()];
    // Replaces the corpus with this many entries of the same name. Unlike the settings above, an
    // omitted files or has_model resets to none, while progress and the last arrangement are left
    // alone.
    g.files.assign(j.value("files", 0), "seed.flp");
    g.has_model = j.value("has_model", false);
    reply_ok(res);
  });
}

}  // namespace korval::fake
