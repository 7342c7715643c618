// Text track lists: any file is read or refused; each name is a non-empty
// last path component, or a whole line that has none.
#include "fuzz_support.h"
#include "tracks/path_text.h"
#include "tracks/text_track_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korval::fuzz::require;
  const korval::fuzz::MemoryFile file(korval::fuzz::text_of(data, size));
  auto names = korval::tracks::read_text_list_names(file.path());
  if (!names) return 0;
  for (const std::string& name : *names) {
    require(!name.empty(), "names are not empty");
    // A line without a last component of its own ("a/..") is kept whole.
    require(name.find_first_of("/\\") == std::string::npos || !korval::tracks::last_component(name, "/\\"),
            "a name is the line's last component");
  }
  return 0;
}
