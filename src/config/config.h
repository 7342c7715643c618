#pragma once
// The local configuration file: the last session and the sample-library root.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace korval::config {

struct Config {
  std::string token;
  std::string username;
  std::string sample_library_root;
};

// $XDG_CONFIG_HOME/KORVAL/tonvera.json
std::filesystem::path config_file_path();
// Never fails: a missing or damaged file reads as the empty record.
Config read_config();
// The failure text is "{} (os error {})".
Status write_config(const Config& config);
// Read-modify-write under one process-wide lock, so updates from the main
// thread and a worker thread never overwrite each other.
Status update_sample_library_root(const std::string& root);
Status update_session(const std::string& token, const std::string& username);

// The file's exact text for a record whose token is already protected.
std::string config_file_text(const Config& stored);
// Parses the file's text; the empty record on any damage.
Config parse_config_text(const std::string& text);

}  // namespace korval::config
