// Scanning a sample library of 100,000 files, full and incremental, set
// against find listing sizes and times of the same tree. Prints figures;
// asserts nothing. The index and configuration go to a private folder.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "median_time.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "sample_lib/sample_scan.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 3;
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

void report(const char* what, double ours, double theirs, const std::string& note) {
  fmt::print("{:<40} {:>9.2f} ms   find -printf {:>9.2f} ms   ratio {:>5.2f}   {}\n", what, ours, theirs,
             ours / theirs, note);
}

}  // namespace

int main() {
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
  const double load = median_ms([&] {
    if (!korval::sample_lib::read_sample_index()) throw std::runtime_error("load failed");
  });
  fmt::print("{:<40} {:>9.2f} ms\n", "load_sample_index", load);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
