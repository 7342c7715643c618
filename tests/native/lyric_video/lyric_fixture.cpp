/*
 * Builds the private program folder and command harness that a lyric video test calls commands
 * through, and makes and inspects media by running ffmpeg and ffprobe. SetUp must run before call
 * or error_of, which go through the harness it creates. The media helpers need no fixture: they
 * pass through run_checked, which turns a failed start or a nonzero exit into an exception, so a
 * broken tool ends the test instead of yielding empty data.
 */
#include "lyric_fixture.h"

#include <stdexcept>

#include "lyric_video/lyric_video_commands.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace korval::testing {

// May be called again within a test: existing folders are kept and a new harness replaces the old
// one.
void LyricFixture::SetUp() {
  fs::create_directories(app / "scripts");
  fs::create_directories(bin);
  CommandBindings bindings;
  lyric_video::bind_lyric_video_commands(bindings);
  CommandContext ctx;
  ctx.resource_dir = app;
  ctx.settings.lyric_video.probe_limit = std::chrono::seconds(5);
  harness = std::make_unique<CommandHarness>(std::move(bindings), std::move(ctx));
}

// Throws for an unbound name, so that a misspelt command can't pass for one that answered with an
// error.
CommandResult LyricFixture::call(const std::string& name, const Json& args) {
  auto r = harness->call(name, args);
  if (!r) throw std::runtime_error("no command " + name);
  return std::move(*r);
}

std::string LyricFixture::error_of(const std::string& name, const Json& args) {
  CommandResult r = call(name, args);
  return r.is_ok() ? std::string() : r.error();
}

namespace {
std::string run_checked(const std::vector<std::string>& argv) {
  auto run = platform::run_process(argv);
  if (!run) throw std::runtime_error(argv[0] + " could not start: " + run.error());
  if (run->exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + run->err);
  return run->out;
}
}  // namespace

void make_media(const fs::path& out, const std::vector<std::string>& inputs,
                const std::vector<std::string>& extra) {
  fs::create_directories(out.parent_path());
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (const auto& input : inputs) argv.insert(argv.end(), {"-f", "lavfi", "-i", input});
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(out.string());
  run_checked(argv);
}

std::vector<pid_t> processes_naming(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and the read, which then fails
    // with ESRCH: a stream iterator throws on that, read_file reads nothing.
    const std::string cmdline = read_file(e.path() / "cmdline");
    // Arguments in cmdline are separated by NUL bytes, so a needle must lie within one argument to
    // match.
    if (cmdline.find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

Json probe_media(const fs::path& file) {
  return Json::parse(
      run_checked({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", file.string()}));
}

std::array<int, 3> pixel_at(const fs::path& video, double seconds, int x, int y) {
  // The crop yields 2 by 2 pixels of three bytes, 12 in all, whose first three are the pixel at
  // (x, y).
  std::string rgb = run_checked({"ffmpeg", "-nostdin", "-v", "error", "-ss", std::to_string(seconds), "-i",
                                 video.string(), "-frames:v", "1", "-vf",
                                 "format=rgb24,crop=2:2:" + std::to_string(x) + ":" + std::to_string(y), "-f",
                                 "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (rgb.size() < 3) throw std::runtime_error("no pixel read from " + video.string());
  return {static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
          static_cast<unsigned char>(rgb[2])};
}

}  // namespace korval::testing
