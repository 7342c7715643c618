/*
 * Holds the fixed table of managed models and derives from it the weights' place on disk, while
 * the display label is chosen separately by name.
 */
#include "stem_sep/model_table.h"

#include <array>

namespace korval::stem_sep {
namespace {

// The views point at string literals, so a row returned by value stays valid. A new row also needs
// the array size raised.
constexpr std::array<ModelWeights, 2> kModels = {{
    {"htdemucs", 4, "955717e8-8726e21a.th", "/demucs/hybrid_transformer/955717e8-8726e21a.th"},
    {"htdemucs_6s", 6, "5c90dfd2-34c22ccb.th", "/demucs/hybrid_transformer/5c90dfd2-34c22ccb.th"},
}};

}  // namespace

std::optional<ModelWeights> lookup_model_weights(std::string_view model) {
  for (const auto& row : kModels) {
    if (row.model == model) return row;
  }
  return std::nullopt;
}

std::filesystem::path weights_path(const std::filesystem::path& runtime_dir, std::string_view file) {
  return runtime_dir / "torch" / "hub" / "checkpoints" / std::string(file);
}

std::string model_label(std::string_view model) {
  if (model == "htdemucs") return "4轨";
  if (model == "htdemucs_6s") return "6轨";
  return std::string(model);
}

}  // namespace korval::stem_sep
