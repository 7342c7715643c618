#pragma once
// The genre name rule: the text the creator types becomes the name of the
// genre's folder, so only letters, digits and a few joiners survive.
#include <string>

#include "base/result.h"

namespace korval::midi_lm {

// Trims the text; keeps letters and digits of any script, CJK ideographs,
// "-", "_" and the middle dot; turns spaces into "_"; drops everything else
// ("." and path separators among them); cuts the result to 40 characters.
// "请填写流派名" for a blank text, "流派名无效" when nothing is left.
Result<std::string> check_genre_name(const std::string& text);

}  // namespace korval::midi_lm
