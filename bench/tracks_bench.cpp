// Reading track lists at scale: a ZIP archive of 10,000 entries and a
// folder tree of 20,000 files, each set against the standard tool that
// lists the same input (unzip -l, find). Prints figures; asserts nothing.
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

std::string entry_name(int i) {
  return fmt::format("Artist {:03}/Artist {:03} - Title {:05} (Club Mix) {}bpm.{}", i % 500, i % 500, i,
                     90 + i % 60, i % 10 == 0 ? "jpg" : (i % 3 == 0 ? "flac" : "mp3"));
}

void make_zip(const fs::path& file) {
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("cannot create the benchmark archive");
  static const std::string payload(256, 'x');
  for (int i = 0; i < kZipEntries; ++i) {
    zip_source_t* src = zip_source_buffer(za, payload.data(), payload.size(), 0);
    zip_int64_t idx = zip_file_add(za, entry_name(i).c_str(), src, ZIP_FL_ENC_UTF_8);
    if (i % 2 == 0) zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  if (zip_close(za) != 0) throw std::runtime_error("cannot write the benchmark archive");
}

void make_tree(const fs::path& root) {
  for (int i = 0; i < kTreeFiles; ++i) {
    // 400 folders of 50 files, two levels deep, a tenth of them not audio.
    fs::path dir = root / fmt::format("disc{:02}", i / 1000) / fmt::format("part{:02}", (i / 50) % 20);
    if (i % 50 == 0) fs::create_directories(dir);
    std::ofstream(dir / entry_name(i).substr(11));
  }
  fs::create_directories(root / "_previews");
  for (int i = 0; i < 100; ++i) std::ofstream(root / "_previews" / fmt::format("clip{}.mp3", i));
}

double tool_ms(const std::vector<std::string>& argv) {
  return median_ms([&] {
    auto run = korval::platform::run_process(argv);
    if (!run) throw std::runtime_error(argv[0] + " failed: " + run.error());
    if (run->exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + run->err);
  });
}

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
  double walk_ms = median_ms([&] { files = korval::tracks::collect_audio_files(tree).size(); });
  report("collect_audio_files, 20,000 files", walk_ms, "find -type f",
         tool_ms({"find", tree.string(), "-type", "f"}), fmt::format("{} audio files", files));

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

int main(int argc, char** argv) { return korval::bench::run_under_both_policies(argc, argv, run); }
