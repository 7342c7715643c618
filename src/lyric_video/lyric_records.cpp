/*
 * Converts timed lyrics between JSON and the record structs. Reading goes from the outside in: the
 * result's reader hands its lines to the line reader, which hands its words to the word reader,
 * and the first failure at any depth ends the whole read and is passed up unchanged. Each reader
 * checks the record's shape first and then its fields in declared order. Writing follows the same
 * nesting and always produces the object form.
 */
#include "lyric_video/lyric_records.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace korval::lyric_video {
namespace {

Err invalid_type(const Json& v, std::string_view expected) {
  return Err(fmt::format("invalid type: {}, expected {}", json_value_description(v), expected));
}

// The fields of one record, found by name in an object or by position in an
// array; a failure when the value is neither or a field is missing.
template <std::size_t N>
class Fields {
 public:
  // Keeps references to the value and the name table, so both must outlive this object. `N` is
  // deduced from the table.
  Fields(const Json& v, const std::array<const char*, N>& names, std::string_view record)
      : v_(v), names_(names), record_(record) {}

  // Must succeed before `at` is used, since `at` tests neither the kind of value nor the presence
  // of the field.
  Status check() const {
    if (v_.is_array()) {
      // Only a short array is refused. A word given as four elements is read from its first three,
      // while one of two gives "invalid length 2, expected struct LyricWord with 3 elements".
      if (v_.size() < N)
        return Err(fmt::format("invalid length {}, expected {} with {} elements", v_.size(), record_, N));
      return {};
    }
    if (!v_.is_object()) return invalid_type(v_, record_);
    // The first absent name in table order is reported: a word holding only `w` fails on `start`,
    // though `end` is missing too.
    for (const char* name : names_) {
      if (!v_.contains(name)) return Err(fmt::format("missing field `{}`", name));
    }
    return {};
  }
  // One index serves both forms: for a word, `at(1)` is element 1 of an array or the member
  // `start` of an object.
  const Json& at(std::size_t i) const { return v_.is_array() ? v_[i] : v_[names_[i]]; }

 private:
  const Json& v_;
  const std::array<const char*, N>& names_;
  std::string_view record_;
};

// Integers are converted, so 3 becomes 3.0, but null and the text "3" fail. The range is not
// checked, nor is the order of start and end.
Result<double> read_f64(const Json& v) {
  if (!v.is_number()) return invalid_type(v, "f64");
  return v.get<double>();
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

// An empty array gives an empty list. One bad element fails the whole list, and the elements read
// before it are dropped.
template <class T, class Reader>
Result<std::vector<T>> read_list(const Json& v, Reader read) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto item = read(element);
    if (!item) return item.err();
    out.push_back(std::move(*item));
  }
  return out;
}

// A name's position here is both its place in the array form and the index the readers pass to
// `at`, so reordering a table means changing its reader too.
constexpr std::array<const char*, 3> kWordFields = {"w", "start", "end"};
constexpr std::array<const char*, 4> kLineFields = {"text", "start", "end", "words"};
constexpr std::array<const char*, 3> kResultFields = {"language", "duration", "lines"};

}  // namespace

Result<LyricWord> read_lyric_word(const Json& value) {
  Fields fields(value, kWordFields, "struct LyricWord");
  if (auto ok = fields.check(); !ok) return Err(ok.error());
  auto w = read_string(fields.at(0));
  if (!w) return w.err();
  auto start = read_f64(fields.at(1));
  if (!start) return start.err();
  auto end = read_f64(fields.at(2));
  if (!end) return end.err();
  return LyricWord{std::move(*w), *start, *end};
}

// `words` must be present and be an array; an empty one is accepted.
Result<LyricLine> read_lyric_line(const Json& value) {
  Fields fields(value, kLineFields, "struct LyricLine");
  if (auto ok = fields.check(); !ok) return Err(ok.error());
  auto text = read_string(fields.at(0));
  if (!text) return text.err();
  auto start = read_f64(fields.at(1));
  if (!start) return start.err();
  auto end = read_f64(fields.at(2));
  if (!end) return end.err();
  auto words = read_list<LyricWord>(fields.at(3), read_lyric_word);
  if (!words) return words.err();
  return LyricLine{std::move(*text), *start, *end, std::move(*words)};
}

Result<LyricVideoResult> read_lyric_result(const Json& value) {
  Fields fields(value, kResultFields, "struct LyricVideoResult");
  if (auto ok = fields.check(); !ok) return Err(ok.error());
  auto language = read_string(fields.at(0));
  if (!language) return language.err();
  auto duration = read_f64(fields.at(1));
  if (!duration) return duration.err();
  auto lines = read_list<LyricLine>(fields.at(2), read_lyric_line);
  if (!lines) return lines.err();
  return LyricVideoResult{std::move(*language), *duration, std::move(*lines)};
}

OJson to_json(const LyricWord& word) {
  OJson j = OJson::object();
  j["w"] = word.w;
  j["start"] = word.start;
  j["end"] = word.end;
  return j;
}

OJson to_json(const LyricLine& line) {
  OJson j = OJson::object();
  j["text"] = line.text;
  j["start"] = line.start;
  j["end"] = line.end;
  // Set before the loop so that a line without words is written with an empty array, which the
  // reader requires, rather than without the member.
  j["words"] = OJson::array();
  for (const auto& word : line.words) j["words"].push_back(to_json(word));
  return j;
}

OJson to_json(const LyricVideoResult& result) {
  OJson j = OJson::object();
  j["language"] = result.language;
  j["duration"] = result.duration;
  j["lines"] = OJson::array();
  for (const auto& line : result.lines) j["lines"].push_back(to_json(line));
  return j;
}

}  // namespace korval::lyric_video
