#pragma once
// The update task "apply.json" that the file update hands to the update
// helper: which verified downloads replace which installed files, and the
// runtime archive to unpack.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korval::update {

struct ApplyFile {
  std::string src;     // the verified download in the work folder
  std::string dest;    // the installed file it replaces
  std::string sha256;  // checked again by the helper before the copy
};

struct ApplySpec {
  std::uint32_t pid = 0;
  std::string exe;
  std::vector<ApplyFile> files;
  std::string runtime_zip;
  std::string runtime_dest;
  std::string runtime_version;
  std::string runtime_stamp;
  std::string runtime_sha256;
};

// A byte-order mark, then one compact JSON object.
std::string apply_spec_text(const ApplySpec& spec);
Result<ApplySpec> parse_apply_spec(std::string_view text);

}  // namespace korval::update
