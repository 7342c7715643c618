#pragma once
// The separation models whose weights the program manages.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korval::stem_sep {

struct ModelWeights {
  std::string_view model;
  int stems;
  std::string_view file;           // e.g. 955717e8-8726e21a.th
  std::string_view download_path;  // under the weight host
};

// Exact name only: "HTDemucs" is no model of ours.
std::optional<ModelWeights> lookup_model_weights(std::string_view model);
// The model the script fetches for itself (no row, nothing checked here).
inline constexpr std::string_view kUnmanagedModel = "htdemucs_ft";

// <runtime>/torch/hub/checkpoints/<file>
std::filesystem::path weights_path(const std::filesystem::path& runtime_dir, std::string_view file);
// "4轨", "6轨", else the model's name.
std::string model_label(std::string_view model);

}  // namespace korval::stem_sep
