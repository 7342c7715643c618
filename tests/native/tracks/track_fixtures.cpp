/*
 * Makes inputs for the track tests by running ffmpeg and by writing shell scripts to disk. Both
 * helpers create the parent folder first and replace a file already at the path.
 */
#include "track_fixtures.h"

#include <fstream>
#include <stdexcept>

#include "platform/process.h"

namespace korval::testing {

void make_tone(const std::filesystem::path& out, double seconds, const std::vector<std::string>& extra) {
  std::filesystem::create_directories(out.parent_path());
  std::vector<std::string> argv = {
      "ffmpeg", "-nostdin", "-v",
      "error",  "-y",       "-f",
      "lavfi",  "-i",       "sine=frequency=440:sample_rate=22050:duration=" + std::to_string(seconds)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(out.string());
  auto run = platform::run_process(argv);
  // Without a result there is no exit code or error output to read, so this check comes first.
  if (!run) throw std::runtime_error("ffmpeg could not make " + out.string() + ": " + run.error());
  if (run->exit_code != 0)
    throw std::runtime_error("ffmpeg could not make " + out.string() + ": " + run->err);
}

std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  // These bits make mode 0750. The temporary stream above is closed at the end of its statement,
  // so the script is complete by now.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  return path;
}

}  // namespace korval::testing
