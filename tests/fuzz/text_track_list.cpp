// Text track lists: any file is read or refused; each name is a non-empty
// last path component.
#include "fuzz_support.h"
#include "tracks/text_track_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korval::fuzz::require;
  const korval::fuzz::MemoryFile file(korval::fuzz::text_of(data, size));
  auto names = korval::tracks::read_text_list_names(file.path());
  if (!names) return 0;
  for (const std::string& name : *names) {
    require(!name.empty(), "names are not empty");
    require(name.find_first_of("/\\") == std::string::npos || name.find_first_not_of("/\\") == std::string::npos,
            "a name is the line's last component");
  }
  return 0;
}
