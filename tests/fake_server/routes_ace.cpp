// The ACE-Step service: reference-upload tickets and the generation node
// they name, the user's generation jobs (queued, thinking, generating, done,
// one step per status read) and the finished audio as WAV bytes.
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "fake_server/fake_server_context.h"
#include "fake_server/update_release.h"

namespace korval::fake {
namespace {

// Ties one upload to the size and hash announced for it. The node asks for no sign-in, so owner is
// what tells it whose source the upload becomes.
struct AceTicket {
  std::string id;
  std::string secret;
  std::string body_hash;
  std::uint64_t size = 0;
  std::string owner;
  bool used = false;
};

// A job moves on only when its owner reads the status. The fail flag stays hidden until the last
// step, so a failing job first looks like a healthy one.
struct AceJob {
  std::string id;
  std::string caption;
  std::string task_type;
  std::string created_at;
  std::string src_audio_id;
  int step = 0;  // 0 queued, 1 init, 2 init (structure), 3 generating, 4 done
  bool fail = false;
};

// At most the front job is running, because generate refuses a new one until the front job is
// done. The status and generate handlers rely on this and check only the front.
struct AceUser {
  std::vector<AceJob> jobs;                      // newest first
  std::map<std::string, std::uint64_t> sources;  // source ID -> WAV size
};

struct AceArea {
  std::map<std::string, AceTicket> tickets;
  std::map<std::string, AceUser> users;
  // One counter for tickets, sources and jobs, so the numbers interleave: "tk-1", then "src-2",
  // then "job-3".
  int next = 1;
  bool checkpoints_ok = true;
  Json extra_ticket_headers = Json::object();  // added to every ticket's headers
  bool fail_next_job = false;
};

constexpr int kDoneStep = 4;

// One second of a 440 Hz tone, 22.05 kHz mono 16-bit: a real, playable WAV.
std::string tone_wav() {
  // As many samples as the rate make exactly one second: 22050 samples of 2 bytes, 44100 bytes of
  // data.
  const std::uint32_t rate = 22050;
  const std::uint32_t samples = rate;
  std::string data;
  data.reserve(samples * 2);
  for (std::uint32_t i = 0; i < samples; ++i) {
    auto v = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440 * i / rate)));
    // WAV samples are little-endian, low byte first: 8000 is 0x1F40 and is written as 40 1F.
    data += static_cast<char>(v & 0xFF);
    data += static_cast<char>((v >> 8) & 0xFF);
  }
  auto u32 = [](std::uint32_t x) {
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) s[k] = static_cast<char>((x >> (8 * k)) & 0xFF);
    return s;
  };
  auto u16 = [](std::uint16_t x) {
    return std::string{static_cast<char>(x & 0xFF), static_cast<char>(x >> 8)};
  };
  // The sizes have to agree with the data. The RIFF size counts everything after its own field, 36
  // + 44100 = 44136, and the whole file is 44144 bytes. The byte rate is rate * 2 because a mono
  // 16-bit frame takes 2 bytes. The blank in "fmt " belongs to the four-character chunk name.
  return "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
         u32(rate) + u32(rate * 2) + u16(2) + u16(16) + "data" +
         u32(static_cast<std::uint32_t>(data.size())) + data;
}

Json progress_of(const AceJob& j) {
  if (j.fail && j.step >= kDoneStep)
    return {{"phase", "failed"}, {"percent", 100}, {"message", "CUDA out of memory: cannot allocate"}};
  switch (j.step) {
    case 0: return {{"phase", "queued"}, {"percent", 5}, {"message", "排队中"}};
    case 1: return {{"phase", "init"}, {"percent", 12}, {"message", "理解曲风"}};
    case 2: return {{"phase", "init"}, {"percent", 22}, {"message", "构思结构"}};
    case 3: return {{"phase", "generating"}, {"percent", 60}, {"message", "出曲中"}};
    default: return {{"phase", "done"}, {"percent", 100}, {"message", "成片已就绪"}};
  }
}

bool finished_ok(const AceJob& j) { return j.step >= kDoneStep && !j.fail; }

// The history covers all jobs, while the top-level fields describe only the newest. While a new
// job runs, hasLastAudio is therefore false even if an older entry has hasAudio set. The caller
// holds the state lock and has already advanced the job.
Json status_of(const AceArea& area, const AceUser& u) {
  Json history = Json::array();
  bool generating = false;
  // Stands when the user has no jobs yet: phase "done" at 0 percent, as opposed to 100 for a
  // finished job.
  Json progress = {{"phase", "done"}, {"percent", 0}, {"message", ""}};
  std::string job_id;
  bool has_last = false;
  for (const auto& j : u.jobs) {
    const bool running = j.step < kDoneStep;
    std::string status =
        running ? (j.step == 0 ? "queued" : "processing") : (j.fail ? "failed" : "completed");
    history.push_back({{"jobId", j.id},
                       {"caption", j.caption},
                       {"taskType", j.task_type},
                       {"createdAt", j.created_at},
                       {"status", status},
                       {"hasAudio", finished_ok(j)}});
  }
  if (!u.jobs.empty()) {
    const AceJob& last = u.jobs.front();
    generating = last.step < kDoneStep;
    progress = progress_of(last);
    job_id = last.id;
    has_last = finished_ok(last);
  }
  return {{"generating", generating}, {"generateProgress", progress}, {"history", history},
          {"jobId", job_id},          {"hasLastAudio", has_last},     {"checkpointsOk", area.checkpoints_ok}};
}

// Both upload routes end here. Only the size is kept, not the audio, and the returned ID is valid
// for this owner alone. The caller has to hold the state lock.
void record_source(AceArea& area, const std::string& owner, std::uint64_t size, httplib::Response& res) {
  const std::string id = fmt::format("src-{}", area.next++);
  area.users[owner].sources[id] = size;
  reply_ok(res, {{"sourceId", id}});
}

}  // namespace

void register_ace_routes(FakeServerContext& ctx) {
  ctx.post("/api/veltrane/ace/source-ticket", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    const FakeUser* user = require_user(ctx.state, req, res);
    if (user == nullptr) return;
    // With exceptions off, unreadable text gives a discarded value. That is not an object, so the
    // check below refuses it like any other wrong body.
    Json body = Json::parse(req.body, nullptr, false);
    // The null default makes an absent key fail its type check, so the get calls further down
    // cannot throw. A negative or fractional size is refused too, as it is not an unsigned number.
    if (!body.is_object() || !body.value("bodyHash", Json()).is_string() ||
        !body.value("size", Json()).is_number_unsigned() || body.value("fileName", "") != "ref.wav") {
      return reply_fail(res, 400, "bad ticket request", 400);
    }
    auto& area = ctx.state.area<AceArea>();
    AceTicket t;
    t.id = fmt::format("tk-{}", area.next++);
    t.secret = sha256_hex(t.id + user->username).substr(0, 24);
    t.body_hash = body["bodyHash"].get<std::string>();
    t.size = body["size"].get<std::uint64_t>();
    t.owner = user->username;
    Json headers = {{"Content-Type", "audio/wav"}, {"X-Ace-Ticket", t.id}, {"X-Ace-Signature", t.secret}};
    // Applied last, so an extra header of the same name replaces the ticket's own. An extra
    // X-Ace-Signature changes only what the client is told; the node still compares with the
    // stored secret and answers 403.
    for (const auto& [k, v] : area.extra_ticket_headers.items()) headers[k] = v;
    area.tickets[t.id] = t;
    // The upload address repeats the host and port by which the client reached this server, so it
    // works whatever port was chosen at start.
    const std::string host = req.get_header_value("Host");
    reply_ok(res, {{"uploadUrl", "http://" + host + "/ace-node/source"}, {"headers", headers}});
  });

  // The generation node: only the ticket's headers and the announced WAV pass.
  ctx.post("/ace-node/source", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    auto& area = ctx.state.area<AceArea>();
    auto it = area.tickets.find(req.get_header_value("X-Ace-Ticket"));
    if (it == area.tickets.end() || it->second.used ||
        req.get_header_value("X-Ace-Signature") != it->second.secret) {
      return reply_fail(res, 403, "ticket rejected", 403);
    }
    if (req.body.size() != it->second.size || sha256_hex(req.body) != it->second.body_hash) {
      return reply_fail(res, 422, "body does not match the ticket", 422);
    }
    // The length test comes first: compare throws when its start position lies past the end, and a
    // body of at least 44 bytes rules that out.
    if (req.body.size() < 44 || req.body.compare(0, 4, "RIFF") != 0 || req.body.compare(8, 4, "WAVE") != 0) {
      return reply_fail(res, 415, "invalid reference audio", 415);
    }
    // Marked only after all checks, so a refused upload leaves the ticket usable for another try,
    // while a second upload after a success gets 403.
    it->second.used = true;
    record_source(area, it->second.owner, req.body.size(), res);
  });

  // The browser's way: the song itself, straight to the server.
  ctx.post("/api/veltrane/ace/source", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    const FakeUser* user = require_user(ctx.state, req, res);
    if (user == nullptr) return;
    if (req.body.empty()) return reply_fail(res, 400, "原曲为空", 400);
    record_source(ctx.state.area<AceArea>(), user->username, req.body.size(), res);
  });

  // A new job starts at step 0, which generate's own reply shows as 5 percent. The first read then
  // answers 12 percent, the next two 22 and 60, and the fourth 100. Further reads change nothing.
  ctx.post("/api/veltrane/ace/status", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    const FakeUser* user = require_user(ctx.state, req, res);
    if (user == nullptr) return;
    auto& area = ctx.state.area<AceArea>();
    AceUser& u = area.users[user->username];
    // Each read moves the running job one step on, so tests see every phase.
    if (!u.jobs.empty() && u.jobs.front().step < kDoneStep) ++u.jobs.front().step;
    reply_ok(res, status_of(area, u));
  });

  ctx.post("/api/veltrane/ace/generate", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    const FakeUser* user = require_user(ctx.state, req, res);
    if (user == nullptr) return;
    if (!user->is_admin) return reply_fail(res, 403, "仅管理员可用", 403);
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return reply_fail(res, 400, "bad request", 400);
    auto& area = ctx.state.area<AceArea>();
    AceUser& u = area.users[user->username];
    if (!u.jobs.empty() && u.jobs.front().step < kDoneStep)
      return reply_fail(res, 409, "已有任务在出曲", 200);
    const std::string caption = body.value("caption", "");
    if (caption.empty()) return reply_fail(res, 400, "caption required", 200);
    AceJob job;
    job.task_type = body.value("taskType", "text2music");
    if (job.task_type == "cover") {
      job.src_audio_id = body.value("srcAudioId", "");
      // Looks only among this user's sources, so an ID issued to somebody else is refused as well.
      if (!u.sources.contains(job.src_audio_id)) return reply_fail(res, 400, "Invalid reference audio", 200);
    }
    job.id = fmt::format("job-{}", area.next++);
    job.caption = caption;
    job.created_at = now_text();
    // The flag is used up only once the request has passed every check, so a refused request
    // leaves it for the next job.
    job.fail = area.fail_next_job;
    area.fail_next_job = false;
    // Goes in at the front, which the status, the running check and the audio search all take for
    // the newest.
    u.jobs.insert(u.jobs.begin(), job);
    reply_ok(res, {{"generating", true}, {"jobId", job.id}, {"generateProgress", progress_of(job)}});
  });

  ctx.post("/api/veltrane/ace/audio", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    const FakeUser* user = require_user(ctx.state, req, res);
    if (user == nullptr) return;
    Json body = Json::parse(req.body, nullptr, false);
    const std::string wanted = body.is_object() ? body.value("jobId", "") : "";
    AceUser& u = ctx.state.area<AceArea>().users[user->username];
    // Without a jobId this finds the newest finished job, passing over a running or failed one in
    // front of it. A given jobId has to match a finished job. The sound is the same tone for every
    // job.
    for (const auto& j : u.jobs) {
      if (!finished_ok(j) || (!wanted.empty() && j.id != wanted)) continue;
      res.set_content(tone_wav(), "audio/wav");
      return;
    }
    reply_fail(res, 404, "没有成片", 404);
  });

  // {checkpointsOk, extraTicketHeaders: {...}, failNextJob}
  ctx.control_post("/__fake/ace", [&ctx](const httplib::Request& req, httplib::Response& res) {
    Json j = Json::parse(req.body, nullptr, false);
    if (!j.is_object()) return reply_fail(res, 400, "need an object", 400);
    std::lock_guard lock(ctx.state.mu);
    auto& area = ctx.state.area<AceArea>();
    // A key that is absent keeps its present value, so a test can change one setting alone. The
    // extra headers are replaced as a whole, not merged.
    area.checkpoints_ok = j.value("checkpointsOk", area.checkpoints_ok);
    if (j.contains("extraTicketHeaders")) area.extra_ticket_headers = j["extraTicketHeaders"];
    area.fail_next_job = j.value("failNextJob", area.fail_next_job);
    reply_ok(res);
  });
}

}  // namespace korval::fake
