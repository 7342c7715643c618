// Figures of music publishing. Prints, asserts nothing.
//  1. A 512 MiB direct upload to the fake object store on loopback, through
//     the command's own code, against `curl -F` of the same file to the same
//     store; the time ratio and this process's peak resident memory, which
//     must stay far below the file's size (the file is streamed).
//  2. The program's ID3v2 reader against TagLib reading the same tags of
//     10,000 tagged files.
// The fake studio server runs as its own process, so its buffers do not
// count towards this process's memory.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "fake_server/free_port.h"
#include "fake_server/seed_data.h"
#include "http_client/shared_client.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "side_by_side.h"
#include "upload/audio_meta.h"
#include "upload/direct_credential.h"
#include "upload/direct_upload.h"
#include "upload/id3/id3v2_reader.h"
#include "studio_server/members.h"
#include "studio_server/reply_json.h"

extern char** environ;

using namespace korval;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Linux gives ru_maxrss in KiB. It is the highest value so far and never falls, so a later reading
// shows growth but not memory given back.
long peak_rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

class CountingEvents : public EventSink {
 public:
  void emit(const std::string&, const OJson&) override { ++count; }
  // Atomic, so that emit may be called from other threads while the count is kept.
  std::atomic<int> count{0};
};

// The fake studio server program beside the benchmarks' folder.
class FakeStudioProcess {
 public:
  // Starts the server on a port that was free a moment before. Only its stdout is silenced; errors
  // still reach the terminal. The strings behind argv are locals, which is enough because
  // posix_spawn has read them by the time it returns.
  explicit FakeStudioProcess(const fs::path& program) : port_(fake::unused_loopback_port()) {
    const std::string port = std::to_string(port_);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--port"),
                    const_cast<char*>(port.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Waiting after the signal reaps the child, so no dead process stays behind. This runs on each
  // way out of direct_upload_against_curl, its early returns included.
  ~FakeStudioProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Tells only that the process was created, not that it listens yet; wait_until_up() finds that
  // out.
  bool started() const { return pid_ > 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  pid_t pid_ = -1;
};

// Asks up to 200 times with 25 ms after each failure, about 5 s in all plus the time of the
// requests. Any answer counts as up, whatever its status.
bool wait_until_up(const std::string& url) {
  http::Request r;
  r.url = url + "/__fake/health";
  for (int i = 0; i < 200; ++i) {
    if (http::shared_http_client().send(r).has_value()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Gives the token inside the reply's "data", or an empty string if the request fails or the reply
// cannot be parsed.
std::string login(const std::string& url) {
  http::Request r;
  r.method = http::Method::Post;
  r.url = url + "/api/veltrane/login";
  r.body = http::FormBody{{{"login", fake::kCreatorName}, {"password", fake::kCreatorPassword}}};
  auto sent = http::shared_http_client().send(r);
  if (!sent) return {};
  auto reply = studio_server::parse_reply_json(sent->text());
  return reply ? studio_server::text_member(studio_server::member(*reply, "data"), "token") : std::string();
}

// Writes whole blocks of 1 MiB, so a size between two multiples is rounded up. The bytes within a
// block vary with i: for 1, 2654435761 >> 13 is 324027, whose low byte is 0xBB. The same block is
// repeated throughout, which keeps this function's own memory at 1 MiB.
void write_file(const fs::path& p, std::size_t size) {
  std::ofstream out(p, std::ios::binary);
  std::string block(kMiB, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (std::size_t written = 0; written < size; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

void direct_upload_against_curl(const fs::path& program_dir, const fs::path& work) {
  FakeStudioProcess fake_process(program_dir / "korval-fake-studio");
  if (!fake_process.started() || !wait_until_up(fake_process.url())) {
    std::printf("direct upload: the fake studio server (%s) did not start\n",
                (program_dir / "korval-fake-studio").c_str());
    return;
  }
  const std::string token = login(fake_process.url());
  const fs::path file = work / "upload-512MiB.mp3";
  write_file(file, 512 * kMiB);
  // Read after the file has been written, so the cost of making it is already in the "before"
  // figure and not taken for the upload's.
  const long rss_before = peak_rss_mib();

  CommandContext ctx;
  ctx.settings.server_url = fake_process.url();
  auto events = std::make_shared<CountingEvents>();
  ctx.events = events;
  auto t = Clock::now();
  CommandResult r = upload::upload_audio_direct(ctx, token, file.string());
  const double ours = seconds_since(t);
  const long rss_after = peak_rss_mib();
  if (!r.is_ok()) {
    std::printf("direct upload failed: %s\n", r.error().c_str());
    return;
  }

  // Stays negative when curl is not on the PATH or no credential was given; the comparison line is
  // then left out.
  double theirs = -1;
  // curl needs a credential of its own, since the program's upload gets its own inside the call
  // above. It is fetched before the clock starts, so curl's time covers the transfer alone.
  auto cred = upload::usable_direct_upload_token(ctx, token, "curl.mp3", "audio", "disabled", "incomplete");
  if (!platform::find_on_path("curl").empty() && cred.has_value()) {
    t = Clock::now();
    auto run = platform::run_process({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-F",
                                      "token=" + cred.value().token, "-F", "key=" + cred.value().key, "-F",
                                      "file=@" + file.string() + ";type=audio/mpeg", cred.value().upload_url},
                                     {.time_limit = std::chrono::minutes(5)});
    theirs = seconds_since(t);
    // curl throws the reply's body away and prints only the status code, so `out` is exactly "200"
    // after a success.
    const platform::RunResult ended = run.value_or(platform::RunResult{});
    if (ended.exit_code != 0 || ended.out != "200")
      std::printf("curl -F: exit %d, status %s\n", ended.exit_code, ended.out.c_str());
  }
  std::printf("direct upload of 512 MiB to the fake object store on loopback:\n");
  std::printf(
      "  program: %.2f s (%.0f MiB/s), %d progress events, peak resident memory %ld MiB (%ld MiB before)\n",
      ours, 512 / ours, events->count.load(), rss_after, rss_before);
  bench::figure("direct upload of 512 MiB", ours, "s");
  // The unit is what makes the comparison show a difference in MiB instead of a percentage.
  bench::figure("peak resident memory of the upload", static_cast<double>(rss_after), "MiB");
  if (theirs > 0)
    std::printf("  curl -F: %.2f s (%.0f MiB/s); program / curl = %.2f\n", theirs, 512 / theirs,
                ours / theirs);
  fs::remove(file);
}

// A short MP3 from ffmpeg, or a few fake MPEG frames when ffmpeg is missing.
std::string audio_body(const fs::path& work) {
  // ffmpeg is told to write neither an ID3v2 tag nor a Xing header, so the tag put in front by
  // reader_against_taglib is the only one at the start of the file.
  const fs::path mp3 = work / "tone.mp3";
  auto run = platform::run_process(
      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-c:a",
       "libmp3lame", "-b:a", "64k", "-write_id3v2", "0", "-write_xing", "0", mp3.string()},
      {.time_limit = std::chrono::seconds(60)});
  std::ifstream in(mp3, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return run && run->exit_code == 0 && !body.empty() ? body : std::string(8000, '\xFF');
}

// One ID3v2.3 frame: four letters, the size of the body with its highest byte first, two flag
// bytes of zero, then the body. The size leaves out the 10 bytes of header: a body of 300 bytes
// gives 00 00 01 2C.
std::string frame(const std::string& id, const std::string& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  return id +
         std::string{static_cast<char>(n >> 24),
                     static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8),
                     static_cast<char>(n),
                     0,
                     0} +
         body;
}

std::string tag_for(int i) {
  // The byte in front of each text names its encoding; 3 stands for UTF-8, which the Chinese title
  // needs.
  const std::string text = std::string(1, '\x03');
  std::string frames =
      frame("TIT2", text + "标题 " + std::to_string(i)) +
      frame("TPE1", text + "Artist " + std::to_string(i % 97)) + frame("TALB", text + "Album") +
      frame("TYER", text + "2021") + frame("TCON", text + "Pop") + frame("TPUB", text + "Label") +
      frame("TRCK", text + std::to_string(i % 12 + 1)) +
      frame("COMM", std::string("\x03") + "eng" + std::string(1, '\0') + "comment") +
      frame("APIC", std::string("\x00image/jpeg\x00\x03\x00", 14) + std::string(20000, '\x7F'));
  frames += std::string(512, '\0');  // padding
  // Unlike a frame's size, the tag's size uses only 7 bits of each byte, so that no byte of it
  // looks like the start of an MPEG frame. Tag 0 has 20,669 bytes after its header: 1 * 16384 + 33
  // * 128 + 61, stored as 00 01 21 3D.
  const auto n = static_cast<std::uint32_t>(frames.size());
  return std::string("ID3\x03\x00\x00", 6) +
         std::string{static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
                     static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)} +
         frames;
}

// Writes 10,000 files that differ in title, artist and track number, then reads all of them with
// one reader after the other and times each pass as a whole.
void reader_against_taglib(const fs::path& work) {
  constexpr int kFiles = 10000;
  const fs::path folder = work / "tagged";
  fs::create_directories(folder);
  const std::string audio = audio_body(work);
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back((folder / ("track-" + std::to_string(i) + ".mp3")).string());
    std::ofstream(paths.back(), std::ios::binary) << tag_for(i) << audio;
  }
  // Takes in something of each result and is printed at the end, so the reads cannot be dropped as
  // unused work. Its value has no meaning of its own.
  std::size_t checksum = 0;
  // Warm the page cache so both readers meet the same files in memory.
  for (const auto& p : paths) checksum += fs::file_size(p);

  auto t = Clock::now();
  for (const auto& p : paths) {
    // A fresh object for each file, so nothing of the file before can be counted again.
    upload::Id3Tags tags;
    upload::read_file_tags(p, fs::file_size(p), tags);
    checksum += tags.title.size() + tags.cover_base64.size();
  }
  const double ours = seconds_since(t);
  bench::figure("ID3v2 tags of 10,000 files", ours, "s");

  t = Clock::now();
  for (const auto& p : paths) {
    // false keeps TagLib from working out length and bit rate, which the program's reader is not
    // asked for either.
    TagLib::FileRef ref(p.c_str(), false);
    if (ref.isNull() || ref.tag() == nullptr) continue;
    checksum +=
        ref.tag()->title().to8Bit(true).size() + ref.tag()->artist().size() + ref.tag()->album().size();
  }
  const double taglib = seconds_since(t);

  std::printf("ID3v2 tags of %d files (%zu KiB each, with a 20 KB cover):\n", kFiles,
              (tag_for(0).size() + audio.size()) / 1024);
  std::printf("  program's reader: %.3f s (%.0f files/s, cover read as a data URL)\n", ours, kFiles / ours);
  // The ratio is the other way round from the upload's: here above 1 means the program is faster,
  // while program / curl does so below 1.
  std::printf(
      "  TagLib FileRef:   %.3f s (%.0f files/s, tags without audio properties); TagLib / program = %.2f\n",
      taglib, kFiles / taglib, taglib / ours);
  std::printf("  (checksum %zu)\n", checksum);
}

}  // namespace

int run(int /*argc*/, char** argv) {
  // argv[0] must be a path that resolves from the current folder, as canonical throws for one that
  // does not exist. The children get the same argv, so they find the same folder.
  const fs::path program_dir = fs::canonical(fs::path(argv[0])).parent_path().parent_path();
  std::string name = (platform::temp_dir() / "korval-bench-upload-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    std::perror("mkdtemp");
    return 0;
  }
  const fs::path work(name);
  // The upload has to come first: the peak it reports belongs to the whole process and would
  // otherwise include what the tag readers used.
  direct_upload_against_curl(program_dir, work);
  reader_against_taglib(work);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}

// run() reports its figures from the child it runs in, so the peak memory it measures is that
// child's and not the parent's.
int main(int argc, char** argv) { return korval::bench::run_under_both_policies(argc, argv, run); }
