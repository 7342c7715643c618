// The footage index at the size of a real import: ten 30-second videos,
// indexed by index_footage and by a shell loop running the same two ffmpeg
// calls per file (probe, extraction). Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_context.h"
#include "lyric_video/footage_index.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "side_by_side.h"

namespace fs = std::filesystem;

namespace {

constexpr int kVideos = 10;
// The shell loop's limit of 60 frames follows from this: 30 s at 2 frames per second. A change
// here needs the same change there.
constexpr int kSeconds = 30;

double seconds_of(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Tells two failures apart: a command that could not be run gives the error of run_process, one
// that ended with a non-zero code gives its own error output. Either ends the benchmark, so no
// figure comes from partial work. argv must hold at least the program's name.
void run_or_die(const std::vector<std::string>& argv) {
  auto run = korval::platform::run_process(argv);
  if (!run || run->exit_code != 0) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), run ? run->err.c_str() : run.error().c_str());
    std::exit(1);
  }
}

}  // namespace

int run(int /*argc*/, char** /*argv*/) {
  auto dir = korval::platform::make_private_temp_dir(korval::platform::temp_dir(), "korval-bench-footage-");
  if (!dir) return 1;
  // Set before index_footage is called, so a cache kept under this folder starts empty and earlier
  // runs cannot shorten the timing.
  setenv("XDG_CACHE_HOME", (*dir / "cache").c_str(), 1);
  std::vector<std::string> videos;
  for (int i = 0; i < kVideos; ++i) {
    const fs::path out = *dir / fmt::format("clip-{}.mp4", i);
    // The clips are drawn by ffmpeg's own test source, so no footage has to be supplied. Encoding
    // happens outside the timed parts.
    run_or_die({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                fmt::format("testsrc2=size=1280x720:rate=30:duration={}", kSeconds), "-c:v", "libx264",
                "-preset", "ultrafast", "-pix_fmt", "yuv420p", out.string()});
    videos.push_back(out.string());
  }

  korval::CommandContext ctx;
  const fs::path ffmpeg = korval::platform::find_on_path("ffmpeg");
  std::size_t frames = 0;
  const double ours = seconds_of([&] {
    for (const auto& item : korval::lyric_video::index_footage(ctx, ffmpeg, videos))
      frames += item.frames.size();
  });

  // The same work as a user would script it: probe, then extract at the
  // same rate and size, one file after another.
  const fs::path shell_out = *dir / "shell";
  fs::create_directories(shell_out);
  // ffmpeg given an input and no output prints the stream details and exits with an error, so the
  // probe's status is ignored and only a failed extraction stops the loop. The scale keeps the
  // shape with an even height: 1280x720 becomes 192x108.
  std::string loop = "for f in \"$@\"; do ffmpeg -nostdin -hide_banner -i \"$f\" 2>/dev/null; d=\"" +
                     shell_out.string() +
                     "/$(basename \"$f\")\"; mkdir -p \"$d\"; ffmpeg -nostdin -v error -y -i \"$f\" -vf "
                     "fps=2.0000,scale=192:-2 -q:v 5 -frames:v 60 \"$d/f_%03d.jpg\" || exit 1; done";
  // After -c and the script, sh takes the next word as $0. The final "sh" fills that place;
  // without it the first video would be left out of "$@".
  std::vector<std::string> argv = {"/bin/sh", "-c", loop, "sh"};
  argv.insert(argv.end(), videos.begin(), videos.end());
  const double shell = seconds_of([&] { run_or_die(argv); });

  std::printf("footage index, %d videos of %d s (1280x720, 30 fps): %zu frames\n", kVideos, kSeconds, frames);
  // The rate is footage length over wall time: 10 videos of 30 s indexed in 6 s give 50.0.
  std::printf("  index_footage   %6.2f s  (%.1f video-seconds per second)\n", ours,
              kVideos * kSeconds / ours);
  std::printf("  ffmpeg loop     %6.2f s\n", shell);
  std::printf("  ratio           %6.2f (index_footage / shell loop)\n", ours / shell);
  korval::bench::figure("index_footage", ours, "s");
  std::error_code ec;
  fs::remove_all(*dir, ec);
  return 0;
}

int main(int argc, char** argv) { return korval::bench::run_under_both_policies(argc, argv, run); }
