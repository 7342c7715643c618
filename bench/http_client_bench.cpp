// Figures of the HTTP layer: round trips on the shared client's settings
// (connections reused) against a client per request, a large multipart
// upload streamed from disk (peak memory stays flat), and reply decoding.
// Prints, asserts nothing.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "fake_server/fake_studio.h"
#include "side_by_side.h"
#include "http_client/body_text.h"
#include "http_client/shared_client.h"
#include "studio_server/reply_json.h"

using namespace korval;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB: 51200 becomes 50. It is the
// process's high-water mark and never falls, so a reading shows growth only where a new peak was
// reached.
long peak_rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

// Both loops send the same request with the same options one call at a time, so the gap between
// them is the cost of a new client per call. If 2000 calls take 0.5 s, the line shows 4000/s and
// 0.250 ms each.
void round_trips(const std::string& url) {
  constexpr int kCalls = 2000;
  http::HttpClient shared(http::shared_client_options());
  http::Request r;
  r.url = url + "/api/veltrane/categories";
  auto t = Clock::now();
  for (int i = 0; i < kCalls; ++i) (void)shared.send(r);
  double reuse = seconds_since(t);
  t = Clock::now();
  // The temporary client is destroyed at the end of each statement, so no connection outlives its
  // call.
  for (int i = 0; i < kCalls; ++i) (void)http::HttpClient(http::shared_client_options()).send(r);
  double fresh = seconds_since(t);
  std::printf(
      "GET round trips, %d calls: %.0f/s on one client (%.3f ms each), %.0f/s with a client per call\n",
      kCalls, kCalls / reuse, reuse * 1000 / kCalls, kCalls / fresh);
  bench::figure("2,000 GET round trips on one client", reuse * 1000, "ms");
  bench::figure("2,000 GET round trips with a client per call", fresh * 1000, "ms");
}

// Sender and receiver share this process, so the peak covers both; the sink therefore counts the
// bytes and drops them.
void streamed_upload() {
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kSize = 512 * kMiB;
  httplib::Server sink;
  std::size_t received = 0;
  // Taking a ContentReader makes httplib hand the body over piece by piece instead of gathering it
  // in the request, which would put the upload in memory.
  sink.Post("/upload",
            [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
              reader([&](const httplib::MultipartFormData&) { return true; },
                     [&](const char*, std::size_t n) {
                       // Returning true asks for the next piece; false would break off the upload.
                       received += n;
                       return true;
                     });
              res.set_content(R"({"code":200})", "application/json");
            });
  // Bound before the thread starts, so the port is known when the URL is built.
  int port = sink.bind_to_any_port("127.0.0.1");
  std::thread server([&] { sink.listen_after_bind(); });

  auto path = std::filesystem::temp_directory_path() / ("korval-bench-upload-" + std::to_string(::getpid()));
  {
    std::ofstream out(path, std::ios::binary);
    // Written block by block, so making the file does not itself raise the peak by 512 MiB.
    std::string block(kMiB, 'k');
    for (std::size_t i = 0; i < kSize / kMiB; ++i) out.write(block.data(), block.size());
  }
  const long rss_before = peak_rss_mib();
  http::HttpClient client;
  http::Request r;
  r.method = http::Method::Post;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/upload";
  r.body = http::MultipartBody{{http::FilePart{"file", path, "big.bin"}}};
  auto t = Clock::now();
  auto result = client.send(r);
  double secs = seconds_since(t);
  std::printf(
      "multipart upload of %zu MiB from disk: %.2f s, %.0f MiB/s, %s; peak memory %ld MiB before, %ld MiB "
      "after\n",
      kSize / kMiB, secs, kSize / kMiB / secs, result.has_value() ? "ok" : result.error().text().c_str(),
      rss_before, peak_rss_mib());
  bench::figure("multipart upload of 512 MiB from disk", secs, "s");
  bench::figure("peak memory after the upload", static_cast<double>(peak_rss_mib()), "MiB");
  std::filesystem::remove(path);
  // stop() ends the accept loop, without which join() would wait forever. The join must come
  // before sink goes out of scope, since the thread uses it by reference.
  sink.stop();
  server.join();
}

void decoding() {
  std::string gbk;
  for (int i = 0; i < 4 * 1024 * 1024; ++i) gbk += "\xC4\xE3";  // 8 MiB of "你"
  auto t = Clock::now();
  std::string text = http::decode_body_text(gbk, "application/json; charset=gbk");
  const double gbk_s = seconds_since(t);
  std::printf("GBK decoding: %.0f MiB/s\n", gbk.size() / 1048576.0 / gbk_s);
  bench::figure("GBK decoding of 8 MiB", gbk_s * 1000, "ms");

  std::string json = "{\"code\":200,\"data\":[";
  // Each record ends in a comma, so the empty object appended afterwards closes the array as valid
  // JSON.
  for (int i = 0; i < 100000; ++i) json += R"({"id":1,"title":"资源包","status":"draft","editable":true},)";
  json += "{}]}";
  t = Clock::now();
  auto parsed = studio_server::parse_reply_json(json);
  const double parse_ms = seconds_since(t) * 1000;
  std::printf("reply parsing: %.1f MiB in %.0f ms (%s)\n", json.size() / 1048576.0, parse_ms,
              parsed ? "ok" : "failed");
  bench::figure("reply parsing, 100,000 records", parse_ms, "ms");
}

}  // namespace

int run(int /*argc*/, char** /*argv*/) {
  fake::FakeStudio studio;
  studio.start();
  studio.token_for("creator");
  round_trips(studio.url());
  studio.stop();
  // Runs before decoding(), whose large texts would lift the peak and could hide memory taken by
  // the upload.
  streamed_upload();
  decoding();
  return 0;
}

int main(int argc, char** argv) { return korval::bench::run_under_both_policies(argc, argv, run); }
