/*
 * Gives each stem separation test a program folder of its own under a temporary directory and
 * points the context's settings at a local fake server. SetUp has to run first, because the
 * install helpers build their paths from `app`. A test then combines the helpers it needs for
 * script, runtime and weights, runs the code under test with `ctx`, and reads the outcome back
 * from the shared event recorder.
 */
#include "stem_fixture.h"

#include <cstring>
#include <fstream>

#include "fake_server/stem_downloads.h"
#include "platform/process.h"
#include "stem_sep/env_probe.h"
#include "stem_sep/resident_separator.h"
#include "stem_sep/progress.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace korval::testing {

void StemFixture::SetUp() {
  server.start();
  app = tmp / "app";
  fs::create_directories(app);
  ctx.resource_dir = app;
  ctx.events = events;
  ctx.settings.data_dir = tmp / "data";
  auto& s = ctx.settings.stem_sep;
  s.weights_host = server.url() + fake::kStemWeightsPrefix;
  s.runtime_site_base = server.url() + fake::kStemSitePrefix;
  s.ready_limit = std::chrono::seconds(60);
  s.reply_silence_limit = std::chrono::seconds(60);
  s.probe_limit = std::chrono::seconds(30);
  // With no command to query the card, a GPU in the machine running the tests cannot change their
  // outcome; a CUDA test sets its own command here.
  s.nvidia_smi = {};
  s.attempt_pause = std::chrono::milliseconds(10);
  s.piece_retry_step = std::chrono::milliseconds(5);
  s.watch_interval = std::chrono::milliseconds(20);
  s.package_piece_size = 64 * 1024;
  s.package_workers = 4;
}

void StemFixture::TearDown() {
  // The resident process and the environment cache are reached through free functions, not through
  // the fixture, so without these two calls they could carry over into the next test.
  EXPECT_TRUE(stem_sep::stop_resident_separator().has_value());
  stem_sep::clear_env_cache();
}

void StemFixture::install_real_script() {
  fs::create_directories(app / "scripts");
  fs::copy_file(source_scripts() / "local_stem_separate.py", app / "scripts/local_stem_separate.py",
                fs::copy_options::overwrite_existing);
}

void StemFixture::install_protocol_script(const Json& plan) {
  fs::create_directories(app / "scripts");
  fs::copy_file(test_support() / "stem_protocol_script.py", app / "scripts/local_stem_separate.py",
                fs::copy_options::overwrite_existing);
  fs::create_directories(torch_dir());
  // The unnamed stream is destroyed at the end of the statement, so the plan is flushed and closed
  // before a script can read it.
  std::ofstream(torch_dir() / "protocol.json") << plan.dump();
}

fs::path StemFixture::install_test_runtime() {
  fs::create_directories(torch_dir() / "hub" / "checkpoints");
  // Writes below this link land in the shared environment, so a test that lets pip install needs a
  // runtime of its own. The directories made above also create runtime_dir(), which the link
  // needs.
  fs::create_symlink(test_stem_runtime() / "venv", runtime_dir() / "venv");
  std::ofstream(runtime_dir() / "RUNTIME_VERSION") << "test\n";
  return runtime_dir();
}

fs::path StemFixture::install_plain_runtime() {
  fs::create_directories(runtime_dir() / "venv" / "bin");
  fs::create_directories(torch_dir() / "hub" / "checkpoints");
  fs::create_symlink("/usr/bin/python3", runtime_dir() / "venv/bin/python");
  for (const char* module : {"numpy", "torch", "demucs"})
    fs::create_directories(runtime_dir() / "venv/lib/python3.11/site-packages" / module);
  return runtime_dir();
}

void StemFixture::put_weights(const std::string& file) {
  fs::create_directories(torch_dir() / "hub" / "checkpoints");
  std::ofstream(torch_dir() / "hub" / "checkpoints" / file) << std::string(1'200'000, 'w');
}

void StemFixture::set_standin(const Json& how) {
  fs::create_directories(torch_dir());
  std::ofstream(torch_dir() / "standin.json") << how.dump();
}

fs::path StemFixture::make_song(const std::string& name, double seconds) {
  const fs::path out = tmp / name;
  const std::string d = std::to_string(seconds);
  auto run = platform::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "sine=frequency=110:duration=" + d, "-f", "lavfi", "-i",
                                    "sine=frequency=2000:duration=" + d, "-filter_complex", "amix=inputs=2",
                                    "-ac", "2", "-ar", "44100", out.string()});
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void; after a failure the
  // path is still returned.
  EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error());
  return out;
}

std::vector<OJson> StemFixture::progress() const { return events->payloads(stem_sep::kProgressEvent); }

std::vector<std::string> StemFixture::progress_messages() const {
  std::vector<std::string> out;
  for (const auto& p : progress()) out.push_back(p["message"].get<std::string>());
  return out;
}

std::vector<std::string> file_lines(const fs::path& p) {
  // A missing file fails the first getline, so the result is an empty vector.
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

double wav_energy(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Takes the first 44 bytes as the header and pools the samples of both channels. Samples 3 and
  // -4 give (9 + 16) / 2 = 12.5.
  if (bytes.size() <= 44) return 0;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    std::int16_t v;
    std::memcpy(&v, bytes.data() + i, 2);
    sum += static_cast<double>(v) * v;
    ++n;
  }
  return n ? sum / n : 0;
}

}  // namespace korval::testing
