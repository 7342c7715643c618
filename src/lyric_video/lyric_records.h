#pragma once
// Timed lyrics as the transcription script reports them and the page works
// on them: the records, their JSON form, and the lenient reader that accepts
// what the script may write (any number, extra keys, arrays in field order).
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace korval::lyric_video {

struct LyricWord {
  std::string w;
  double start = 0;
  double end = 0;
};

struct LyricLine {
  std::string text;
  double start = 0;
  double end = 0;
  std::vector<LyricWord> words;
};

struct LyricVideoResult {
  std::string language;
  double duration = 0;
  std::vector<LyricLine> lines;
};

// Every field is required; a failure names the missing field ("missing field
// `start`") or the record that was expected ("... expected struct LyricLine").
Result<LyricWord> read_lyric_word(const Json& value);
Result<LyricLine> read_lyric_line(const Json& value);
Result<LyricVideoResult> read_lyric_result(const Json& value);

// Written with the members in their declared order.
OJson to_json(const LyricWord& word);
OJson to_json(const LyricLine& line);
OJson to_json(const LyricVideoResult& result);

}  // namespace korval::lyric_video
