#pragma once
// What the lyric video tests share: a program folder of their own (scripts
// and, when asked, a stand-in ffmpeg beside the program), a private home
// (temporary, cache), a private PATH for stand-in interpreters, the commands
// behind a real dispatcher, and media made by Debian's ffmpeg.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/recording_events.h"
#include "support/temp_dir.h"

namespace korval::testing {

// Stand-in ffmpeg shell: `a` (an argument) that names a descriptor the
// program opened, "file:/proc/self/fd/<digits>", becomes "held:" and the
// first 32 bytes read through it, so that a logged line shows which file
// the child was handed; any other argument is left as it is.
inline const std::string kHeldInputAsContent =
    "case $a in file:/proc/self/fd/*) n=${a#file:/proc/self/fd/}; case $n in ''|*[!0-9]*) ;; *) "
    "a=\"held:$(head -c 32 \"${a#file:}\")\";; esac;; esac; ";

class LyricFixture : public ::testing::Test {
 protected:
  IsolatedHome home;
  EnvGuard cache{"XDG_CACHE_HOME", (home.dir() / "cache").string()};
  std::filesystem::path app = home.dir() / "app";  // the program's folder
  std::filesystem::path bin = home.dir() / "bin";  // the private PATH
  std::unique_ptr<CommandHarness> harness;

  void SetUp() override;
  void TearDown() override { harness.reset(); }

  CommandResult call(const std::string& name, const Json& args = Json::object());
  // The answer's error, or "" on success.
  std::string error_of(const std::string& name, const Json& args);

  // A file under the test's home folder.
  std::filesystem::path file(const std::string& name, const std::string& content = "") const {
    return home.dir().write(name, content);
  }
};

// Debian's ffmpeg makes `out` from lavfi sources: `inputs` are "-f lavfi -i"
// descriptions, `extra` output options before the file name.
void make_media(const std::filesystem::path& out, const std::vector<std::string>& inputs,
                const std::vector<std::string>& extra = {});
// The processes whose argument line names `needle`.
std::vector<pid_t> processes_naming(const std::string& needle);
// ffprobe's answer as JSON (streams and format).
Json probe_media(const std::filesystem::path& file);
// The RGB of the pixel at (x, y) of the frame at `seconds`.
std::array<int, 3> pixel_at(const std::filesystem::path& video, double seconds, int x, int y);

}  // namespace korval::testing
