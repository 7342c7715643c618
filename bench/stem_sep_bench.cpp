// Figures of stem separation. Prints, asserts nothing.
//  1. The parallel ranged download of a 2 GiB package from the fake studio
//     server (its own process) on loopback against `aria2c -x8 -s8` of the
//     same file; the ratio of times.
//  2. The same download killed at 50 % and resumed: the bytes fetched again.
//  3. A separation of 60 s of audio with the test runtime (Debian's torch and
//     the stand-in demucs): warm-up, a run by the warm resident process, and
//     a one-shot run, so the gain of the warm process shows.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_server/free_port.h"
#include "http_client/shared_client.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "stem_sep/one_shot.h"
#include "stem_sep/package_download.h"
#include "stem_sep/resident_separator.h"
#include "stem_sep/separation_run.h"
#include "side_by_side.h"
#include "update/sha256.h"

// Spawned processes get this whole environment. The --download child depends on that: it inherits
// the policy variable, so its main() goes straight to run() instead of starting a comparison of
// its own.
extern char** environ;

using namespace korval;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSize = 2ull << 30;
const std::string kName = "torch-2.6.0+cu124-cp311-cp311-manylinux_2_28_x86_64.whl";
const std::string kSitePath = "/stem-site/qpnw/stem-runtime/linux-cp311/";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class NoEvents : public EventSink {
 public:
  void emit(const std::string&, const OJson&) override {}
};

// Starts args[0], looked up through PATH, and gives its pid, or -1 if it could not be started.
// argv points into the strings of args, so args must hold at least the program and stay unchanged
// until posix_spawnp has returned. With quiet, both output streams go to /dev/null.
pid_t spawn(const std::vector<std::string>& args, bool quiet) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Blocks until the process ends, and reaps it. One ended by a signal has no exit code and gives
// -1.
int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The SHA-256 of the fake server's generated content (the same words).
std::string synthetic_sha256(std::uint64_t size) {
  auto mix64 = [](std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  };
  update::Sha256 hash;
  std::string block(8 << 20, '\0');
  // word runs on from block to block, so the content is one unbroken sequence and not a repeated
  // block. 2 GiB takes 256 passes of 8 MiB.
  for (std::uint64_t done = 0, word = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8, ++word) {
      std::uint64_t v = mix64(word);
      // Lowest byte first: the word 0x0102 is stored as 02 01 and six zero bytes, whatever the
      // machine's own byte order.
      for (int b = 0; b < 8; ++b) block[i + b] = static_cast<char>(v >> (8 * b));
    }
    // Cuts the last block where size is no multiple of 8 MiB: for 10 MiB the second pass hashes
    // only 2 MiB.
    hash.update(std::string_view(block).substr(0, std::min<std::uint64_t>(block.size(), size - done)));
  }
  return hash.hex_digest();
}

// Both this process and the --download child build their context here, so the killed download and
// its resume work with the same address and digest.
CommandContext download_context(const std::string& url, const std::string& digest) {
  CommandContext ctx;
  ctx.events = std::make_shared<NoEvents>();
  ctx.settings.stem_sep.runtime_site_base = url + kSitePath;
  ctx.settings.stem_sep.package_sha256[kName] = digest;
  return ctx;
}

// Bytes the killed download had written into its file: the blocks its
// sparse data file holds (pieces are written at their places).
std::uint64_t bytes_written(const fs::path& parts) {
  struct stat st {};
  if (::stat((parts / "data").c_str(), &st) != 0) return 0;
  // st_blocks counts units of 512 bytes whatever the file system's block size, and holes add
  // nothing to it; st_size would count them.
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Bytes the parts folder's state counts as received: what a resume keeps.
std::uint64_t bytes_kept(const fs::path& parts) {
  // The state is read as a row of 8-byte numbers, lowest byte first: E8 03 and six zero bytes add
  // 1000. A missing file gives 0, and a tail shorter than 8 bytes ends the loop uncounted.
  std::ifstream in(parts / "state", std::ios::binary);
  std::uint64_t sum = 0;
  unsigned char le[8];
  while (in.read(reinterpret_cast<char*>(le), 8)) {
    std::uint64_t v = 0;
    for (int b = 0; b < 8; ++b) v |= static_cast<std::uint64_t>(le[b]) << (8 * b);
    sum += v;
  }
  return sum;
}

// Runs the plain download, aria2c and the killed download one after the other against the same
// server. Each part removes its files before the next begins, so the copies of 2 GiB do not pile
// up in the work folder.
void downloads(const fs::path& self, const fs::path& program_dir, const fs::path& work) {
  const std::string port = std::to_string(fake::unused_loopback_port());
  const std::string url = "http://127.0.0.1:" + port;
  pid_t server = spawn({(program_dir / "korval-fake-studio").string(), "--port", port}, true);
  http::Request health;
  health.url = url + "/__fake/health";
  bool up = false;
  // Up to 200 tries with 25 ms after each failed one: about 5 s, plus the time of the requests.
  // The first answer sets up and ends the loop.
  for (int i = 0; i < 200 && !(up = http::shared_http_client().send(health).has_value()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!up) {
    std::printf("downloads: the fake studio server did not start\n");
    return;
  }
  http::Request put;
  put.method = http::Method::Post;
  put.url = url + "/__fake/stem-file";
  put.body = http::json_body(Json{{"path", kSitePath + kName}, {"synthetic_size", kSize}}.dump());
  (void)http::shared_http_client().send(put);
  std::printf("2 GiB package: computing its SHA-256 …\n");
  // Worked out before the clock starts, so generating and hashing 2 GiB here is not charged to the
  // download.
  const std::string digest = synthetic_sha256(kSize);

  const fs::path ours = work / "ours" / kName;
  CommandContext ctx = download_context(url, digest);
  auto t = Clock::now();
  Status done = stem_sep::download_wheel(ctx, kName, ours, {0, 100});
  const double ours_s = seconds_since(t);
  if (!done) {
    std::printf("ranged download failed: %s\n", done.error().c_str());
  } else {
    std::printf("ranged download, 8 workers, 16 MiB pieces: %.2f s (%.0f MiB/s, digest checked)\n", ours_s,
                kSize / 1048576.0 / ours_s);
    bench::figure("ranged download of 2 GiB", ours_s, "s");
  }
  fs::remove(ours);

  t = Clock::now();
  // The plus sign of kName is written %2B in this address. Without file allocation aria2c does not
  // reserve the disk space first, which would count in its time.
  pid_t aria = spawn({"aria2c", "-q", "-x8", "-s8", "--file-allocation=none", "--allow-overwrite=true", "-d",
                      (work / "aria").string(), "-o", "package.whl",
                      url + kSitePath + "torch-2.6.0%2Bcu124-cp311-cp311-manylinux_2_28_x86_64.whl"},
                     true);
  const int aria_code = aria > 0 ? wait_for(aria) : -1;
  const double aria_s = seconds_since(t);
  if (aria_code != 0) {
    std::printf("aria2c -x8 -s8: did not run (exit %d; is aria2 installed?)\n", aria_code);
  } else {
    std::printf("aria2c -x8 -s8: %.2f s; ours / aria2c = %.2f (goal <= 1.1)\n", aria_s, ours_s / aria_s);
  }
  fs::remove_all(work / "aria");

  // Killed at 50 %: a child process of ours downloads, and is killed once
  // half the bytes are on disk; then the download runs again here.
  const fs::path parts = work / "resume" / (fs::path(kName).stem().string() + ".parts");
  pid_t child = spawn({self.string(), "--download", url, digest, (work / "resume" / kName).string()}, true);
  while (child > 0) {
    // Half is 1 GiB, taken from the state and not from the data file, so the kill comes when that
    // much counts as received.
    if (bytes_kept(parts) >= kSize / 2) {
      ::kill(child, SIGKILL);
      break;
    }
    // A child that ends by itself never reaches the kill; this look, which does not block, keeps
    // the loop from running on without it.
    if (waitpid(child, nullptr, WNOHANG) == child) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  wait_for(child);
  // Written before the kill but not counted as kept: fetched again.
  const std::uint64_t written = bytes_written(parts);
  // Both counts are taken before the resume changes the folder. With 1100 MiB written and 1040 MiB
  // kept, the line below reports 2048 - 1040 = 1008 MiB fetched, 60 MiB of them again; these are
  // worked out, not measured on the wire.
  const std::uint64_t kept = bytes_kept(parts);
  t = Clock::now();
  done = stem_sep::download_wheel(ctx, kName, work / "resume" / kName, {0, 100});
  const double resume_s = seconds_since(t);
  const double mib = 1048576.0;
  std::printf(
      "killed with %.0f MiB written (%.0f MiB counted as received and kept); resume %s in %.2f s fetched "
      "%.0f MiB: %.1f MiB fetched again (goal <= 16 MiB)\n",
      written / mib, kept / mib, done ? "succeeded" : done.error().c_str(), resume_s, (kSize - kept) / mib,
      (written > kept ? written - kept : 0) / mib);
  fs::remove_all(work / "resume");
  ::kill(server, SIGTERM);
  wait_for(server);
}

// Builds a small program folder under work, with the script copied and the Python environment
// linked to the test runtime, then times three calls on the same song. Without the test runtime it
// prints a note and records no figures.
void separation(const fs::path& program_dir, const fs::path& work) {
  const fs::path runtime = program_dir / "test-stem-runtime";
  if (!fs::exists(runtime / "venv/bin/python")) {
    std::printf("separation: no test runtime at %s (build the native tests first)\n", runtime.c_str());
    return;
  }
  const fs::path app = work / "app";
  fs::create_directories(app / "scripts");
  fs::create_directories(app / "stem-runtime/torch/hub/checkpoints");
  fs::copy_file(program_dir / "scripts/local_stem_separate.py", app / "scripts/local_stem_separate.py");
  fs::create_symlink(runtime / "venv", app / "stem-runtime/venv");
  std::ofstream(app / "stem-runtime/torch/hub/checkpoints/955717e8-8726e21a.th")
      << std::string(1'200'000, 'w');
  const fs::path song = work / "song-60s.wav";
  (void)platform::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "sine=frequency=110:duration=60", "-f", "lavfi", "-i",
                               "sine=frequency=2000:duration=60", "-filter_complex", "amix=inputs=2", "-ac",
                               "2", "-ar", "44100", song.string()});

  CommandContext ctx;
  ctx.events = std::make_shared<NoEvents>();
  ctx.resource_dir = app;
  ctx.settings.data_dir = work / "data";
  // The order matters: the warm-up comes first so that the resident run after it finds its process
  // ready and its time holds no start-up.
  auto t = Clock::now();
  auto warm = stem_sep::warmup_separator(ctx);
  const double warm_s = seconds_since(t);
  t = Clock::now();
  auto resident = stem_sep::separate_song(ctx, song.string(), std::nullopt, std::nullopt);
  const double resident_s = seconds_since(t);
  const stem_sep::SeparatorLaunch launch{app / "stem-runtime/venv/bin/python",
                                         app / "scripts/local_stem_separate.py", app / "stem-runtime/torch"};
  t = Clock::now();
  auto once =
      stem_sep::run_one_shot(ctx, launch, {song.string(), (work / "data").string(), "htdemucs", "cpu"});
  const double once_s = seconds_since(t);
  (void)stem_sep::stop_resident_separator();  // the figures are printed either way
  // Looked at only after the resident process has been told to stop, so a failed step does not
  // leave it running. The message is that of the first step that failed.
  if (!warm || !resident || !once) {
    std::printf("separation failed: %s\n", (!warm       ? warm.error()
                                            : !resident ? resident.error()
                                                        : once.error())
                                               .c_str());
    return;
  }
  std::printf(
      "separation of 60 s of audio (test runtime, 4 stems): warm-up %.2f s; warm resident run %.2f s; "
      "one-shot run %.2f s; the warm process saves %.2f s per run\n",
      warm_s, resident_s, once_s, once_s - resident_s);
  bench::figure("separator warm-up", warm_s, "s");
  bench::figure("separation, warm resident run", resident_s, "s");
  bench::figure("separation, one-shot run", once_s, "s");
}

}  // namespace

// The five arguments are those downloads() passes: program, --download, address, digest and target
// file. This has to come before the rest, or the child would start the whole benchmark again and
// never be the plain download that is to be killed.
int run(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--download") {
    CommandContext ctx = download_context(argv[2], argv[3]);
    return stem_sep::download_wheel(ctx, kName, argv[4], {0, 100}) ? 0 : 1;
  }
  // Taken from /proc/self/exe, so it holds whatever folder the benchmark is started from. The
  // program's folder is two levels up: /b/bench/x gives /b.
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path program_dir = self.parent_path().parent_path();
  auto made = platform::make_private_temp_dir(platform::temp_dir(), "korval-bench-stem-");
  if (!made) {
    std::printf("no work folder: %s\n", made.error().c_str());
    return 1;
  }
  const fs::path work = *made;
  downloads(self, program_dir, work);
  separation(program_dir, work);
  fs::remove_all(work);
  return 0;
}

int main(int argc, char** argv) { return korval::bench::run_under_both_policies(argc, argv, run); }
