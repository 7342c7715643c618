// Reading track lists at scale: a ZIP archive of 10,000 entries and a
// folder tree of 20,000 files, each set against the standard tool that
// lists the same input (unzip -l, find); then the refusal of lists past the
// limit (archives whose last end record claims one entry, a long text list,
// a folder of 200,001 files), each timed in a process of its own with its
// peak memory. Prints figures; asserts nothing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tracks/audio_files.h"
#include "tracks/track_list_commands.h"
#include "median_time.h"
#include "side_by_side.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using korval::CommandResult;

namespace {

constexpr int kRuns = 5;
constexpr int kZipEntries = 10'000;
constexpr int kTreeFiles = 20'000;

double median_ms(const std::function<void()>& work, int runs = kRuns) {
  return korval::bench::median_ms(work, runs);
}

// Number 3 gives "Artist 003/Artist 003 - Title 00003 (Club Mix) 93bpm.flac". Every tenth name is
// a .jpg, so a list has entries that are not songs; the title number keeps names apart when the
// artist comes round again after 500.
std::string entry_name(int i) {
  return fmt::format("Artist {:03}/Artist {:03} - Title {:05} (Club Mix) {}bpm.{}", i % 500, i % 500, i,
                     90 + i % 60, i % 10 == 0 ? "jpg" : (i % 3 == 0 ? "flac" : "mp3"));
}

void make_zip(const fs::path& file) {
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("cannot create the benchmark archive");
  // libzip does not copy this buffer and reads it only in zip_close, so it must live until then;
  // the 0 passed as the last argument below keeps the library from freeing it.
  static const std::string payload(256, 'x');
  for (int i = 0; i < kZipEntries; ++i) {
    zip_source_t* src = zip_source_buffer(za, payload.data(), payload.size(), 0);
    zip_int64_t idx = zip_file_add(za, entry_name(i).c_str(), src, ZIP_FL_ENC_UTF_8);
    // Even entries are stored and odd ones keep the library's default method, so the archive holds
    // both kinds.
    if (i % 2 == 0) zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  if (zip_close(za) != 0) throw std::runtime_error("cannot write the benchmark archive");
}

void make_tree(const fs::path& root) {
  for (int i = 0; i < kTreeFiles; ++i) {
    // 400 folders of 50 files, two levels deep, a tenth of them not audio.
    fs::path dir = root / fmt::format("disc{:02}", i / 1000) / fmt::format("part{:02}", (i / 50) % 20);
    // The first of each 50 files makes the folder for the rest. File 1050 goes to disc01/part01:
    // 1050 / 1000 = 1, and 1050 / 50 = 21, which is 1 modulo 20.
    if (i % 50 == 0) fs::create_directories(dir);
    // The first 11 characters are the "Artist 000/" part; left in, it would name a folder that
    // does not exist here.
    std::ofstream(dir / entry_name(i).substr(11));
  }
  // These come on top of kTreeFiles: the tree holds 20,100 files, and find lists them all.
  fs::create_directories(root / "_previews");
  for (int i = 0; i < 100; ++i) std::ofstream(root / "_previews" / fmt::format("clip{}.mp3", i));
}

// The time includes starting the tool and collecting its output. A tool that is missing or fails
// throws, so no ratio is printed against a run that did not do the work.
double tool_ms(const std::vector<std::string>& argv) {
  return median_ms([&] {
    auto run = korval::platform::run_process(argv);
    if (!run) throw std::runtime_error(argv[0] + " failed: " + run.error());
    if (run->exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + run->err);
  });
}

// Appends the lowest `bytes` bytes of v, lowest first, as ZIP stores its numbers: 0x04034b50 in 4
// bytes becomes 50 4B 03 04. Higher bytes are cut off without notice.
void put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An archive of `entries` empty stored songs whose ZIP64 end records tell
// the truth, and whose comment holds a plain end record claiming one entry
// of the same directory: the end record a reader meets last.
void make_lying_zip(const fs::path& file, std::uint64_t entries) {
  std::string bytes, central;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::string name = fmt::format("Artist {:03} - Song {}.mp3", i % 500, i);
    // Taken before the entry's header is added, since the directory must point at the header's
    // first byte. It is stored in 4 bytes, which the largest archive made here, well under 100 MB,
    // does not fill.
    const std::uint64_t offset = bytes.size();
    put(bytes, 0x04034b50, 4);
    put(bytes, 20, 2), put(bytes, 0, 2), put(bytes, 0, 2), put(bytes, 0, 2), put(bytes, 0x21, 2);
    put(bytes, 0, 4), put(bytes, 0, 4), put(bytes, 0, 4), put(bytes, name.size(), 2), put(bytes, 0, 2);
    bytes += name;
    put(central, 0x02014b50, 4);
    put(central, 0x031E, 2), put(central, 20, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2);
    put(central, 0x21, 2), put(central, 0, 4), put(central, 0, 4), put(central, 0, 4);
    put(central, name.size(), 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2);
    put(central, 0, 2), put(central, 0x81A40000, 4), put(central, offset, 4);
    central += name;
  }
  // The first directory record ends with its name, so the end of the first ".mp3" is its length:
  // 46 bytes of header and the 23 of "Artist 000 - Song 0.mp3" make 69. This needs at least one
  // entry.
  const std::uint64_t central_at = bytes.size(), first_record = central.find(".mp3") + 4;
  bytes += central;
  const std::uint64_t end64_at = bytes.size();
  // 44 is the length of what follows in this ZIP64 end record: two numbers of 2 bytes, two of 4
  // and four of 8. The locator written after it leads a reader back to end64_at.
  put(bytes, 0x06064b50, 4), put(bytes, 44, 8), put(bytes, 45, 2), put(bytes, 45, 2), put(bytes, 0, 4);
  put(bytes, 0, 4), put(bytes, entries, 8), put(bytes, entries, 8), put(bytes, central.size(), 8);
  put(bytes, central_at, 8);
  put(bytes, 0x07064b50, 4), put(bytes, 0, 4), put(bytes, end64_at, 8), put(bytes, 1, 4);
  auto end_record = [&](std::uint64_t n, std::uint64_t size, std::uint64_t at, std::uint64_t comment) {
    put(bytes, 0x06054b50, 4), put(bytes, 0, 2), put(bytes, 0, 2), put(bytes, n, 2), put(bytes, n, 2);
    put(bytes, size, 4), put(bytes, at, 4), put(bytes, comment, 2);
  };
  // Fields with all bits set send a reader to the ZIP64 record for the true values. The comment
  // length of 22 is exactly the size of the end record that follows, which makes that one part of
  // the comment.
  end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 22);
  // Its size covers only the first directory record, so it agrees with its own claim of one entry.
  end_record(1, first_record, central_at, 0);
  std::ofstream(file, std::ios::binary) << bytes;
}

// Lines of 60 to 70 bytes up to `bytes`.
void make_text_list(const fs::path& file, std::uint64_t bytes) {
  std::ofstream out(file, std::ios::binary);
  // The line that crosses `bytes` is still written whole, so the file can end up to one line
  // longer.
  for (std::uint64_t i = 0, written = 0; written < bytes; ++i) {
    const std::string line =
        fmt::format("C:\\Music\\Artist {:03} - Title {} (Extended Mix).mp3\r\n", i % 500, i);
    out << line;
    written += line.size();
  }
}

void make_flat_folder(const fs::path& folder, std::uint64_t files) {
  fs::create_directories(folder);
  for (std::uint64_t i = 0; i < files; ++i) {
    const fs::path file = folder / fmt::format("Artist {:03} - Song {}.mp3", i % 500, i);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

// One run of `work` in a child process: its time, the child's memory at
// its start and at its peak, and the answer's text (its refusal).
struct ChildRun {
  double ms = 0;
  // The peak counts what the child already held at its start, so the work's own share is the
  // difference of the two.
  long start_kib = 0, peak_kib = 0;
  std::string answer;
};

// Reads the number after "VmRSS:"; stol skips the blanks before it and stops at the unit behind
// it. Gives 0 if the line is not there.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// The child inherits everything `work` refers to through fork, runs it once and sends one line
// through the pipe. It leaves by _exit, so output the parent had buffered before the fork is not
// written twice.
ChildRun run_in_child(const std::function<CommandResult()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const long start = resident_kib();
    const auto began = std::chrono::steady_clock::now();
    const CommandResult r = work();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // The answer goes last because it may hold spaces; the three numbers before it can be read
    // word by word.
    const std::string report = fmt::format("{} {} {} {}", ms, start, usage.ru_maxrss,
                                           r.is_ok() ? std::string("(answered)") : r.error());
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reads to the end before waiting: a child with a report larger than the pipe holds would block
  // in write while the parent blocked in waitpid. The end is seen only because the parent has
  // closed its own writing end.
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that died before reporting leaves the zeros and an empty answer. Of an answer with
  // several lines only the first is kept.
  ChildRun run;
  std::istringstream in(text);
  in >> run.ms >> run.start_kib >> run.peak_kib;
  std::getline(in >> std::ws, run.answer);
  return run;
}

// Only prints: refusals are not handed to figure() and so do not appear in the table that compares
// the policies.
void report_refusal(const std::string& what, const ChildRun& run) {
  fmt::print("{:<44} {:>9.2f} ms   peak {:>7} KiB (start {:>6} KiB)   {}\n", what, run.ms, run.peak_kib,
             run.start_kib, run.answer);
}

// A ratio below 1 means ours is faster: 20 ms against the tool's 40 ms gives 0.50. Only our own
// time is recorded for the comparison.
void report(const char* what, double ours, const char* tool, double theirs, const std::string& note) {
  fmt::print("{:<44} {:>9.2f} ms   {:<18} {:>9.2f} ms   ratio {:>5.2f}   {}\n", what, ours, tool, theirs,
             ours / theirs, note);
  korval::bench::figure(what, ours, "ms");
}

}  // namespace

int run(int /*argc*/, char** /*argv*/) {
  std::string tmpl = (korval::platform::temp_dir() / "korval-bench-tracks-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path dir = tmpl;

  fmt::print("track lists: median of {} runs (ratio = ours / tool)\n", kRuns);

  const fs::path archive = dir / "pack.zip";
  make_zip(archive);
  std::size_t tracks = 0;
  // Parsing the returned JSON to count the tracks is part of the timed work.
  double zip_ms = median_ms([&] {
    CommandResult r = korval::tracks::tracks_from_list_file(archive);
    if (!r.is_ok()) throw std::runtime_error(r.error());
    tracks = korval::OJson::parse(r.value_text()).size();
  });
  report("parse_tracks_from_archive, 10,000 entries", zip_ms, "unzip -l",
         tool_ms({"unzip", "-l", archive.string()}),
         fmt::format("{} tracks, {} KiB", tracks, fs::file_size(archive) / 1024));

  const fs::path tree = dir / "tree";
  make_tree(tree);
  std::size_t files = 0;
  double walk_ms = median_ms([&] { files = korval::tracks::collect_audio_files(tree)->size(); });
  report("collect_audio_files, 20,000 files", walk_ms, "find -type f",
         tool_ms({"find", tree.string(), "-type", "f"}), fmt::format("{} audio files", files));

  fmt::print("\nrefusals past the limit: one run each, in a process of its own\n");
  for (const std::uint64_t entries : {300'000ull, 1'000'000ull}) {
    // Removed again at the end of each pass, so the two archives are never on disk together.
    const fs::path lying = dir / fmt::format("lying-{}.zip", entries);
    make_lying_zip(lying, entries);
    report_refusal(fmt::format("archive of {} entries, last end record 1", entries),
                   run_in_child([&] { return korval::tracks::tracks_from_list_file(lying); }));
    fs::remove(lying);
  }
  const fs::path text_list = dir / "list.txt";
  make_text_list(text_list, 85'000'000);
  report_refusal(fmt::format("text list of {} MB", fs::file_size(text_list) / 1'000'000),
                 run_in_child([&] { return korval::tracks::tracks_from_list_file(text_list); }));
  const fs::path flat = dir / "flat";
  make_flat_folder(flat, 200'001);
  report_refusal("folder of 200,001 files",
                 run_in_child([&] { return korval::tracks::track_folder_result(flat); }));

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

// The process started by hand does not enter run(); its children do, with the policy variable set.
int main(int argc, char** argv) { return korval::bench::run_under_both_policies(argc, argv, run); }
