#pragma once
// Asking the studio server whether a newer client exists.
#include <string>

#include "base/result.h"
#include "commands/command_context.h"

namespace korval::update {

struct UpdateInfo {
  bool has_update = false;
  std::string version;
  std::string download_url;
  std::string release_notes;
  bool force = false;
  std::string manifest_url;
};

OJson update_info_json(const UpdateInfo& info);
// The server's offer, or the failure text.
Result<UpdateInfo> check_update(const CommandContext& ctx);

}  // namespace korval::update
