// Scanning a sample library of 100,000 files, full and incremental, set
// against find listing sizes and times of the same tree. Prints figures;
// asserts nothing. The index and configuration go to a private folder.
#include <malloc.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "median_time.h"
#include "side_by_side.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "sample_lib/sample_index_files.h"
#include "sample_lib/sample_scan.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 7;
constexpr int kFiles = 100'000;

double median_ms(const std::function<void()>& work, int runs = kRuns) {
  return korval::bench::median_ms(work, runs);
}

// Allowed packs with nested folders of named one-shots and loops.
void make_library(const fs::path& root) {
  const char* packs[] = {"Vol 1", "Vol 2", "Deep House Vol 1", "G House - Vol.2", "Vinahouse T2023"};
  const char* kinds[] = {"Kick", "Snare", "Clap", "Closed Hat", "Bass Loop 124 BPM Am", "Lead F#m", "Riser"};
  for (int i = 0; i < kFiles; ++i) {
    const fs::path dir = root / packs[i % 5] / fmt::format("Folder {:03}", (i / 5) % 400);
    if (i < 2000) fs::create_directories(dir);
    std::ofstream(dir / fmt::format("{} {:06}.wav", kinds[i % 7], i));
  }
}

double find_ms(const fs::path& root) {
  return median_ms([&] {
    auto run = korval::platform::run_process({"find", root.string(), "-type", "f", "-printf", "%s %T@ %p\n"});
    if (!run || run->exit_code != 0) throw std::runtime_error("find failed");
  });
}

// Resident memory the index load adds at its peak, measured in a child
// process whose high-water mark starts from its own resident size.
double load_peak_mib() {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto status_kib = [](const char* field) {
      std::ifstream in("/proc/self/status");
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
      }
      return 0L;
    };
    ::malloc_trim(0);  // memory the scans freed is given back, so the load cannot hide in it
    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM starts again from VmRSS
    const long before = status_kib("VmRSS:");
    auto reply = korval::sample_lib::load_sample_index_reply();
    const long peak = status_kib("VmHWM:");
    const double mib = reply ? static_cast<double>(peak - before) / 1024.0 : -1;
    (void)!::write(fds[1], &mib, sizeof mib);
    ::_exit(0);
  }
  ::close(fds[1]);
  double mib = -1;
  (void)!::read(fds[0], &mib, sizeof mib);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return mib;
}

void report(const char* what, double ours, double theirs, const std::string& note) {
  fmt::print("{:<40} {:>9.2f} ms   find -printf {:>9.2f} ms   ratio {:>5.2f}   {}\n", what, ours, theirs,
             ours / theirs, note);
  korval::bench::figure(what, ours, "ms");
}

}  // namespace

int run(int /*argc*/, char** /*argv*/) {
  std::string tmpl = (korval::platform::temp_dir() / "korval-bench-samples-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path dir = tmpl;
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const fs::path root = dir / "音色库";
  make_library(root);

  fmt::print("sample library scan: median of {} runs (ratio = ours / find)\n", kRuns);
  const double tool = find_ms(root);
  std::uint64_t indexed = 0;
  auto scan = [&](bool incremental) {
    auto m = korval::sample_lib::scan_sample_library(root.string(), incremental);
    if (!m) throw std::runtime_error(m.error());
    indexed = m->counts["indexed"];
  };
  // Timed first: the item count is read after the runs.
  const double full = median_ms([&] { scan(false); });
  report("index_sample_library, full", full, tool, fmt::format("{} items", indexed));
  const double incremental = median_ms([&] { scan(true); });
  report("index_sample_library, incremental", incremental, tool, fmt::format("{} items", indexed));
  fmt::print("{:<40} {:>9.2f} ms   full scan    {:>9.2f} ms   ratio {:>5.2f}   nothing changed\n",
             "incremental beside the full scan", incremental, full, incremental / full);
  // The command's whole work: the stored index read and its reply written.
  std::size_t reply_size = 0;
  const double load = median_ms([&] {
    auto reply = korval::sample_lib::load_sample_index_reply();
    if (!reply) throw std::runtime_error("load failed");
    reply_size = reply->size();
  });
  const auto items_size = fs::file_size(korval::sample_lib::sample_items_path());
  const double peak = load_peak_mib();
  fmt::print(
      "{:<40} {:>9.2f} ms   items file {:.1f} MiB, reply {:.1f} MiB, peak memory of the load {:.1f} MiB "
      "({:.2f}x the file)\n",
      "load_sample_index", load, items_size / 1048576.0, reply_size / 1048576.0, peak,
      peak * 1048576.0 / static_cast<double>(items_size));
  korval::bench::figure("load_sample_index", load, "ms");
  korval::bench::figure("peak memory of load_sample_index", peak, "MiB");

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

int main(int argc, char** argv) { return korval::bench::run_under_both_policies(argc, argv, run); }
