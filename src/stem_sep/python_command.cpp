/*
 * Prepares the launch of the runtime's Python: its environment, working folder and search path.
 * The runtime's own folders come ahead of the inherited PATH, so its programs are found first. The
 * torch settings are added to the same spec by a separate call, for launches that need them.
 */
#include "stem_sep/python_command.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "stem_sep/runtime_location.h"

namespace fs = std::filesystem;

namespace korval::stem_sep {
namespace {

// A path that cannot be examined counts as absent, without an exception.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The joined search path, or nullopt when an entry holds the separator and
// so cannot be written (PATH then stays as inherited).
std::optional<std::string> joined_path(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find(':') != std::string::npos) return std::nullopt;
    if (i != 0) out += ':';
    out += entries[i];
  }
  return out;
}

}  // namespace

platform::ChildSpec runtime_python_command(const fs::path& python) {
  platform::ChildSpec spec;
  spec.program = python;
  spec.env["PYTHONUTF8"] = "1";
  spec.env["PYTHONIOENCODING"] = "utf-8";
  spec.env["PYTHONWARNINGS"] = "ignore";
  spec.env["PYTHONNOUSERSITE"] = "1";
  // Inherited values could point this interpreter at another installation's modules, so neither
  // variable is given a value.
  spec.env["PYTHONPATH"] = std::nullopt;
  spec.env["PYTHONHOME"] = std::nullopt;

  const fs::path home = runtime_python_home(python);
  const fs::path site = runtime_site_packages(python);
  spec.cwd = home;

  std::vector<std::string> entries;
  for (const fs::path& dir : {home, home / "Scripts", home / "bin", site / "torch" / "lib",
                              site / "numpy.libs", site / "numpy" / ".libs"}) {
    if (present(dir)) entries.push_back(dir.string());
  }
  if (const char* inherited = std::getenv("PATH"); inherited != nullptr) {
    // Split as the system does: empty entries stay (they mean the working folder).
    std::string rest = inherited;
    std::size_t start = 0;
    // "/a::/b" gives "/a", "" and "/b", and an empty PATH gives one empty entry.
    while (true) {
      std::size_t colon = rest.find(':', start);
      entries.push_back(rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  // The inherited entries were split at ":", so only a runtime folder with a colon in its path can
  // make the join fail.
  if (auto path = joined_path(entries)) spec.env["PATH"] = *path;
  return spec;
}

void add_torch_env(platform::ChildSpec& spec, const fs::path& torch_dir) {
  // Torch looks for downloaded weights in hub/checkpoints below this folder, the layout
  // weights_path builds.
  spec.env["TORCH_HOME"] = torch_dir.string();
  spec.env["HF_HOME"] = (torch_dir / "huggingface").string();
  spec.env["CUDA_MODULE_LOADING"] = "LAZY";
}

}  // namespace korval::stem_sep
