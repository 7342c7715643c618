/*
 * Tells which torch build is installed by reading torch/version.py as text, without starting
 * Python, and deletes CUDA files from site-packages. Every function derives its paths from the
 * interpreter's path and looks at the disk afresh, so the answer follows an install at once.
 */
#include "stem_sep/torch_build.h"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/text_util.h"
#include "platform/directory.h"
#include "stem_sep/runtime_location.h"

namespace fs = std::filesystem;

namespace korval::stem_sep {
namespace {

std::string strip_quotes(std::string s) {
  auto quote = [](char c) { return c == '\'' || c == '"'; };
  while (!s.empty() && quote(s.front())) s.erase(0, 1);
  while (!s.empty() && quote(s.back())) s.pop_back();
  return s;
}

void remove_entry(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

// The version suffix decides first, then the cuda line, and a version with neither means "cpu".
// For example "__version__ = '2.6.0+cu124'" is compacted, cut after its 12-character prefix and
// unquoted to 2.6.0+cu124, which gives "cuda".
std::string torch_build_tag(const fs::path& python) {
  std::ifstream in(runtime_site_packages(python) / "torch" / "version.py", std::ios::binary);
  if (!in) return "none";
  std::string version, cuda, line;
  while (std::getline(in, line)) {
    std::string compact;
    // Dropping the blanks lets one prefix test match the assignment however it is spaced.
    for (char c : trim_unicode_whitespace(line))
      if (c != ' ') compact += c;
    if (compact.starts_with("__version__=")) {
      version = strip_quotes(compact.substr(12));
    } else if (compact.size() >= 4 && compact.starts_with("cuda") && compact.find('=') != std::string::npos) {
      // Taking the text after the equals sign also copes with a type annotation: "cuda:
      // Optional[str] = '12.4'" yields 12.4.
      cuda = strip_quotes(compact.substr(compact.find('=') + 1));
    }
  }
  if (version.find("+cu") != std::string::npos) return "cuda";
  // A build without CUDA may write None here, which counts as no CUDA version.
  if (!cuda.empty() && cuda != "None" && cuda != "none") return "cuda";
  if (!version.empty()) return "cpu";
  return "none";
}

bool torch_has_cuda_library(const fs::path& python) {
  // The tag alone is not enough, since version.py can be present while the large library is
  // missing.
  return torch_build_tag(python) == "cuda" &&
         platform::is_file((runtime_site_packages(python) / "torch" / "lib" / "libtorch_cuda.so").string());
}

// Call this only once the CPU build is in place: the marks also match libtorch_cuda.so, without
// which a CUDA build no longer counts as present.
void remove_cuda_libraries(const fs::path& python) {
  static constexpr std::array<const char*, 12> kLibraryMarks = {"cuda",  "cublas", "cudnn",     "cudart",
                                                                "cufft", "curand", "cusolver",  "cusparse",
                                                                "cupti", "nvrtc",  "nvjitlink", "nvtoolsext"};
  const fs::path site = runtime_site_packages(python);
  const fs::path lib = site / "torch" / "lib";
  if (platform::is_folder(lib.string())) {
    // A folder that cannot be listed is treated as empty.
    for (const auto& entry :
         platform::list_folder(lib.string()).value_or(std::vector<platform::DirEntry>{})) {
      const std::string name = ascii_lower(entry.name);
      bool cuda_part = name.starts_with("c10_cuda");
      for (const char* mark : kLibraryMarks) cuda_part = cuda_part || name.find(mark) != std::string::npos;
      // Matching uses the lower-case name, but the path needs the name as it is on disk.
      if (cuda_part) remove_entry(lib / entry.name);
    }
  }
  for (const auto& entry : platform::list_folder(site.string()).value_or(std::vector<platform::DirEntry>{})) {
    const std::string name = ascii_lower(entry.name);
    // The "+cu" test catches version-tagged metadata folders such as torch-2.6.0+cu124.dist-info.
    if (name.starts_with("nvidia") || name.find("+cu") != std::string::npos ||
        name.find("_cu1") != std::string::npos || name == "cuda" || name.starts_with("cuda-"))
      remove_entry(site / entry.name);
  }
}

}  // namespace korval::stem_sep
