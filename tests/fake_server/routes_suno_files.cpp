// The Suno service's own hosts: its file-upload endpoint (a key from the
// studio server's upload credential, a multipart form) and the host that
// serves generated songs, pictures and videos, with the misbehaving links
// of expired or broken downloads.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "fake_server/fake_server_context.h"

namespace korval::fake {
namespace {

// Keeps uploaded files in memory and serves them back, next to generated media and deliberately
// awkward downloads. An upload's position in the list is the number in its download link, so
// entries must not be removed or reordered while links are in use. Upload and download of these
// files share the list under the state lock. The remaining routes keep no state: they make their
// bytes on request, and the stalling, shortened and undeclared-length replies pass through
// serve_pieces.
struct SunoFile {
  std::string name;
  std::string content_type;
  std::string data;
};

struct SunoFilesArea {
  std::vector<SunoFile> files;
};

// Must stay above 40,000, the byte at which the stalling path pauses and the short path breaks
// off.
constexpr std::size_t kOkSize = 64 * 1024;

std::string request_origin(const httplib::Request& req) { return "http://" + req.get_header_value("Host"); }

// A short WAV tone, different for each name, so the page has real audio to
// decode and play.
std::string tone_wav(const std::string& seed, double seconds = 3.0) {
  const int rate = 22050;
  const auto samples = static_cast<std::uint32_t>(rate * seconds);
  // The hash picks one of 24 pitches from 220 to 680 Hz, so a name keeps its tone within a run,
  // while two names may share one.
  const double freq = 220.0 + static_cast<double>(std::hash<std::string>{}(seed) % 24) * 20.0;
  std::string out;
  auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&out](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36. Three seconds
  // are 66150 samples, thus 132300 data bytes and a size of 132336.
  u32(36 + samples * 2);
  out += "WAVEfmt ";
  // The format chunk's 16 bytes, in fixed order: PCM, one channel, sample rate, bytes per second,
  // bytes per frame, bits per sample.
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(samples * 2);
  for (std::uint32_t i = 0; i < samples; ++i) {
    // Fades in and out over 2000 samples, about 0.09 s, so the tone does not click at its ends. At
    // sample 1000 the factor is 0.5.
    const double env = std::min(1.0, std::min(i, samples - i) / 2000.0);
    const auto v = static_cast<std::int16_t>(9000 * env * std::sin(2 * M_PI * freq * i / rate));
    u16(static_cast<std::uint16_t>(v));
  }
  return out;
}

// Bytes that look like an MP3 file (an ID3 header first).
std::string audio_bytes(std::size_t size) {
  // The header takes 4 bytes and the filler the rest, so the size must be at least 4.
  std::string out = "ID3\x04";
  out.resize(size, '\x55');
  return out;
}

// A tiny valid PNG (one grey pixel).
const std::string& cover_png() {
  // The length is given because the bytes contain zeros, at which a plain C string would end. The
  // break after \x9c keeps the letter c from being read as part of that escape.
  static const std::string png(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x00\x00\x00\x00\x3a\x7e\x9b\x55\0\0\0\nIDATx\x9c"
      "c\x68\x00\x00\x00\x82\x00\x81\x77\xcd\x72\xb6\0\0\0\0IEND\xae\x42\x60\x82",
      67);
  return png;
}

// Sends `data` in pieces; after `pause_at` bytes waits `pause`; stops (the
// connection drops) at `stop` bytes.
void serve_pieces(httplib::Response& res, std::string data, bool declare_length, std::size_t pause_at,
                  std::chrono::milliseconds pause, std::size_t stop) {
  // The server calls the provider after the handler has returned, so the bytes need shared
  // ownership.
  auto shared = std::make_shared<std::string>(std::move(data));
  auto provider = [shared, pause_at, pause, stop](std::size_t offset, httplib::DataSink& sink) {
    if (offset >= std::min(stop, shared->size())) {
      // Returning false drops the connection; only a body sent to its end is marked done.
      if (stop < shared->size()) return false;
      sink.done();
      return true;
    }
    if (offset == pause_at && pause.count() > 0) std::this_thread::sleep_for(pause);
    std::size_t end = std::min({offset + 8192, shared->size(), stop});
    // The pause needs an offset equal to pause_at, so a block is cut to end there: from 32768 the
    // next block stops at 40000 instead of 40960.
    if (offset < pause_at && end > pause_at) end = pause_at;
    return sink.write(shared->data() + offset, end - offset);
  };
  if (declare_length) {
    // The full size is declared even when stop is lower, which is how the client can tell that the
    // body came up short.
    const std::size_t size = shared->size();
    res.set_content_provider(size, "audio/mpeg",
                             [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return provider(offset, sink);
                             });
  } else {
    res.set_chunked_content_provider("audio/mpeg", provider);
  }
}

}  // namespace

void register_suno_files_routes(FakeServerContext& ctx) {
  ctx.post("/suno-files/api/file-stream-upload", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    // The key is judged by its prefix alone, the one the upload-credential route puts on its keys.
    if (!auth.starts_with("Bearer suno-up-"))
      return reply_json(res, {{"code", 401}, {"msg", "Unauthorized: invalid upload key"}}, 401);
    const auto* file = file_part(req, "file");
    if (file == nullptr || file->content.empty())
      return reply_json(res, {{"code", 400}, {"msg", "file is required"}}, 400);
    std::lock_guard lock(ctx.state.mu);
    auto& area = ctx.state.area<SunoFilesArea>();
    area.files.push_back(
        {param(req, "fileName").value_or(file->filename), file->content_type, file->content});
    // Taken after the push, so the first upload gets number 0.
    const std::string url = fmt::format("{}/suno-dl/uploads/{}", request_origin(req), area.files.size() - 1);
    reply_json(
        res,
        {{"code", 200},
         {"success", true},
         {"msg", "File uploaded successfully"},
         {"data",
          {{"fileName", area.files.back().name}, {"downloadUrl", url}, {"fileSize", file->content.size()}}}});
  });

  ctx.get(R"(/suno-dl/uploads/(\d+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    auto& files = ctx.state.area<SunoFilesArea>().files;
    const auto n = std::stoul(req.matches[1]);
    if (n >= files.size()) return reply_json(res, {{"code", 404}, {"msg", "no such file"}}, 404);
    res.set_content(files[n].data, files[n].content_type);
  });

  ctx.get(R"(/suno-dl/song/([A-Za-z0-9_-]+)\.wav)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(tone_wav(req.matches[1]), "audio/wav");
  });
  ctx.get(R"(/suno-dl/img/[A-Za-z0-9_-]+\.png)",
          [](const httplib::Request&, httplib::Response& res) { res.set_content(cover_png(), "image/png"); });
  ctx.get(R"(/suno-dl/video/[A-Za-z0-9_-]+\.mp4)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(audio_bytes(kOkSize), "video/mp4");
  });

  // The download host's behaviours, one path each.
  ctx.get("/suno-dl/test/ok.mp3", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(audio_bytes(kOkSize), "audio/mpeg");
  });
  ctx.get("/suno-dl/test/small.mp3", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(audio_bytes(20000), "audio/mpeg");
  });
  ctx.get("/suno-dl/test/html.mp3", [](const httplib::Request&, httplib::Response& res) {
    std::string page = "<!DOCTYPE html><html><body>link expired</body></html>";
    // Padding makes the page larger than the 20,000 bytes of small.mp3, so it cannot be told by a
    // smaller size.
    page.resize(40 * 1024, ' ');
    res.set_content(page, "text/html");
  });
  // ?ms=: the pause after the first 40,000 bytes.
  ctx.get("/suno-dl/test/stall.mp3", [](const httplib::Request& req, httplib::Response& res) {
    const auto ms = std::chrono::milliseconds(std::stol(param(req, "ms").value_or("5000")));
    serve_pieces(res, audio_bytes(kOkSize), true, 40000, ms, kOkSize);
  });
  ctx.get("/suno-dl/test/short.mp3", [](const httplib::Request&, httplib::Response& res) {
    // Declares 65536 bytes and drops the connection after 40000.
    serve_pieces(res, audio_bytes(kOkSize), true, 0, {}, 40000);
  });
  ctx.get("/suno-dl/test/nolength.mp3", [](const httplib::Request&, httplib::Response& res) {
    // The extra 123 bytes make the last piece a partial one after eight full pieces of 8192.
    serve_pieces(res, audio_bytes(kOkSize + 123), false, 0, {}, kOkSize + 123);
  });
  ctx.get("/suno-dl/test/redirect.mp3",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/suno-dl/test/ok.mp3"); });
  ctx.get("/suno-dl/test/to-file",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
  ctx.get(R"(/suno-dl/test/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content(audio_bytes(kOkSize), "audio/mpeg");
  });
}

}  // namespace korval::fake
