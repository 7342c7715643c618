#pragma once
// The keyword classifier of sample categories.
#include <optional>
#include <string>
#include <string_view>

namespace korval::sample_lib {

// The text as the classifier reads it: separators and case changes turned
// into single spaces, lower case, one space at each end (" kick drum 01 ").
std::string normalise_for_classify(std::string_view text);
// The first category in table order with a keyword at a word start of the
// text, or none.
std::optional<std::string> classify_sample_type(std::string_view text);

// Categories a sample of which is a single hit, never a loop.
bool is_one_shot_category(std::string_view type);

}  // namespace korval::sample_lib
