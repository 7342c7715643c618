#pragma once
// JSON documents read into records: the members a record names may not be
// given twice, which the usual reader would silently resolve to the last one.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace korval {

struct StrictJson {
  Json value;
  // JSON pointers ("/files/0/path") of object members that appeared more than once.
  std::set<std::string> repeated;
};

// The document, or the reader's message on a syntax error.
Result<StrictJson> parse_strict_json(std::string_view text);
// The document when it is one JSON object; otherwise the reader's message
// or "invalid type: …, expected {what}".
Result<StrictJson> parse_strict_object(std::string_view text, std::string_view what);

std::string json_pointer_child(const std::string& parent, const std::string& member);
std::string json_pointer_child(const std::string& parent, std::size_t index);

// The JSON type's name as record readers report it ("invalid type: string, expected u64").
std::string json_type_name(const Json& v);

// Reads the members of one object of a strictly parsed document into a
// record. The first problem (missing, repeated or mistyped member) is kept
// and every later read is refused.
class RecordReader {
 public:
  RecordReader(const StrictJson& doc, const Json& object, std::string pointer);

  // The member, or nullptr when absent (an error when required). A member
  // given twice is always an error.
  const Json* member(const char* name, bool required);

  bool string(const char* name, std::string& out, bool required = true);
  bool u64(const char* name, std::uint64_t& out, bool required = true);
  bool i64(const char* name, std::int64_t& out);
  bool u32(const char* name, std::uint32_t& out);
  // Absent or null reads as nullopt.
  bool nullable_string(const char* name, std::optional<std::string>& out);
  bool nullable_i32(const char* name, std::optional<std::int32_t>& out);
  // Each element of the sequence member, which must be an object (`what`
  // names it in the error), handed to `read` with a reader of its own.
  bool objects(const char* name, std::string_view what, const std::function<bool(RecordReader&)>& read);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  bool fail(std::string text);
  bool type_error(const Json& v, const char* expected);

 private:
  const StrictJson& doc_;
  const Json& object_;
  std::string pointer_;
  std::string error_;
};

// Number conversions with the range of the target type; false when the
// value is not an integer of that range.
bool json_to_u64(const Json& v, std::uint64_t& out);
bool json_to_i64(const Json& v, std::int64_t& out);

}  // namespace korval
