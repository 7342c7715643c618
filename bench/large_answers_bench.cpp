// Large texts and answers, made again and again on a task thread, as the
// page asks for them: a text built by appending (what any builder that does
// not make its room once pays), the track list's text, a folder's list
// written as its answer, and whole commands through the dispatcher (a 20 MB
// file as Base64, a text list of 100,000 names) with the memory they leave.
// These are the figures the program's memory policy moves most. Prints
// figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json_text.h"
#include "commands/dispatcher.h"
#include "commands/task_runtime.h"
#include "files/file_commands.h"
#include "median_time.h"
#include "platform/folders.h"
#include "platform/memory_policy.h"
#include "side_by_side.h"
#include "tracks/track_list_commands.h"
#include "tracks/track_meta.h"
#include "tracks/track_name.h"

namespace fs = std::filesystem;
using namespace korval;

namespace {

constexpr int kRuns = 5;
constexpr int kTimes = 50;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// The median of kRuns runs of `work` done `times` times on a thread of its
// own, the same thread for all of a run's times, as a task thread does.
double on_a_thread_ms(const std::function<void()>& work, int times = kTimes) {
  return bench::median_ms(
      [&] {
        std::thread([&] {
          for (int i = 0; i < times; ++i) work();
        }).join();
      },
      kRuns);
}

void report(const std::string& what, double ms, const std::string& note = {}) {
  fmt::print("{:<66} {:>9.2f} ms   {}\n", what, ms, note);
  bench::figure(what, ms, "ms");
}

std::string appended_text(std::size_t bytes) {
  std::string text = "[";
  for (int i = 0; text.size() < bytes; ++i)
    text +=
        fmt::format(R"({{"artist":"Artist {}","title":"Title {}","bpm":"{}"}},)", i % 500, i, 90 + i % 60);
  text.back() = ']';
  return text;
}

std::vector<tracks::TrackMeta> track_list(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i)
    names.push_back(fmt::format("Artist {:03} - Title {:05} (Club Mix) {}bpm.mp3", i % 500, i, 90 + i % 60));
  return tracks::tracks_from_names(std::move(names));
}

long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// `command` asked `times` times through the dispatcher, one call after
// another, each answered on a task thread as in the program.
double through_dispatcher_ms(Dispatcher& dispatcher, const std::string& command, const Json& args, int times,
                             std::size_t& answer_size) {
  return bench::median_ms(
      [&] {
        for (int i = 0; i < times; ++i) {
          std::promise<std::size_t> answered;
          dispatcher.invoke(command, Payload::from_json(args), [&](CommandResult r) {
            if (!r.is_ok()) std::printf("  (%s failed: %s)\n", command.c_str(), r.error().c_str());
            answered.set_value(r.take_value_text().size());
          });
          answer_size = answered.get_future().get();
        }
      },
      kRuns);
}

int run(int /*argc*/, char** /*argv*/) {
  auto made = platform::make_private_temp_dir(platform::temp_dir(), "korval-bench-answers-");
  if (!made) return 1;
  const fs::path dir = *made;

  fmt::print("large texts and answers: median of {} runs\n", kRuns);
  for (std::size_t mib : {2, 8}) {
    std::size_t size = 0;
    const double ms = on_a_thread_ms([&] { size = appended_text(mib * kMiB).size(); });
    report(fmt::format("a text built by appending, {} MiB, {} times on a task thread", mib, kTimes), ms);
  }
  for (int count : {16'000, 64'000}) {
    const auto tracks = track_list(count);
    std::size_t size = 0;
    const double ms = on_a_thread_ms([&] { size = tracks::track_list_text(tracks).size(); });
    report(fmt::format("track_list_text, {} tracks, {} times on a task thread", count, kTimes), ms,
           fmt::format("{:.1f} MiB", size / double(kMiB)));
  }
  {
    // A folder's list as its command answers it, written once by the dispatcher.
    const auto tracks = track_list(20'000);
    OJson answer = OJson::object();
    answer["folder_path"] = (dir / "歌曲").string();
    answer["tracks"] = tracks::serialize_track_list(tracks);
    OJson sources = OJson::array();
    for (int i = 0; i < 20'000; ++i) sources.push_back((dir / "歌曲" / fmt::format("{:05}.mp3", i)).string());
    answer["source_paths"] = std::move(sources);
    std::size_t size = 0;
    const double ms = on_a_thread_ms([&] { size = write_json_text(answer).size(); });
    report(fmt::format("a folder's list of 20,000 tracks written as its answer, {} times", kTimes), ms,
           fmt::format("{:.1f} MiB", size / double(kMiB)));
  }

  // Whole commands through the dispatcher, and the memory they leave.
  const fs::path song = dir / "song.bin";
  std::ofstream(song, std::ios::binary) << std::string(20'000'000, 'Z');
  const fs::path list = dir / "names.txt";
  {
    std::ofstream out(list, std::ios::binary);
    for (int i = 0; i < 100'000; ++i)
      out << fmt::format("Album {}/Artist {} - Title of the song number {} (Club Mix) {}bpm.mp3\n", i % 97, i,
                         i, 80 + i % 90);
  }
  CommandBindings bindings;
  files::bind_file_commands(bindings);  // the program's own read_file_base64
  bindings.bind("parse_tracks_from_archive",
                [&](const CommandContext&, const Args&) { return tracks::tracks_from_list_file(list); });
  CommandContext ctx;
  TaskRuntime runtime;  // the program's pool sizes
  Dispatcher dispatcher(ctx, runtime, std::move(bindings));
  const long start = resident_kib();
  std::size_t size = 0;
  report("read_file_base64 of a 20 MB file through the dispatcher, 10 times",
         through_dispatcher_ms(dispatcher, "read_file_base64", {{"filePath", song.string()}}, 10, size),
         fmt::format("answer {:.1f} MiB", size / double(kMiB)));
  report("a text list of 100,000 names through the dispatcher, 10 times",
         through_dispatcher_ms(dispatcher, "parse_tracks_from_archive", Json::object(), 10, size),
         fmt::format("answer {:.1f} MiB", size / double(kMiB)));
  // What the program holds a moment later, once a give-back after the last
  // answer has run (the policy's, after kGiveBackAfter).
  std::this_thread::sleep_for(platform::kGiveBackAfter + std::chrono::milliseconds(600));
  const double kept = (resident_kib() - start) / 1024.0;
  fmt::print("{:<66} {:>9.1f} MiB\n", "memory the dispatcher's answers left (resident, after minus before)",
             kept);
  bench::figure("memory the dispatcher's answers left", kept, "MiB");
  runtime.shutdown();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::run_under_both_policies(argc, argv, run); }
