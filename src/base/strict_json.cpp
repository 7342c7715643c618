/*
 * Parses JSON while noting member names that occur twice in one object, which a plain parse would
 * silently merge. StrictBuilder receives the parser's events, assembles the document on a stack of
 * open levels and records each repeat as a JSON pointer. RecordReader then reads typed fields from
 * an object and looks up the same pointers, so a repeat is an error only for a field that is asked
 * for. Both sides must build pointers through json_pointer_child, or repeats would go unnoticed.
 * The reader keeps its first error, which callers take after a failed read.
 */
#include "base/strict_json.h"

#include <cstdint>
#include <vector>

namespace korval {
namespace {

// Every open level keeps its own pointer text, so memory grows with the
// square of the depth; a reply nested deeper than any record we read is
// refused before it can exhaust memory.
constexpr std::size_t kMaxDepth = 128;

// Builds the document itself so it can see each member name as it arrives.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  StrictJson result;
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(v)); }
  // JSON text has no binary values, so one arriving here stops the parse.
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // By the time a name arrives, the value of the member before it is already stored, so contains()
  // sees each earlier name of this object. In {"a":{"b":1,"b":2}} the second "b" records "/a/b".
  // Parsing goes on, and the later value replaces the earlier.
  bool key(string_t& name) override {
    Frame& f = stack_.back();
    std::string pointer = json_pointer_child(f.pointer, name);
    if (f.value.contains(name)) result.repeated.insert(pointer);
    f.pending_key = name;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  // One object or array still being filled. `pending_key` is the name whose value comes next and
  // is used only by objects.
  struct Frame {
    Json value;
    std::string pointer;
    std::string pending_key;
  };
  // Innermost level last; empty before the top value opens and again once it is complete.
  std::vector<Frame> stack_;

  std::string child_pointer() const {
    if (stack_.empty()) return "";
    const Frame& f = stack_.back();
    if (f.value.is_object()) return json_pointer_child(f.pointer, f.pending_key);
    // The new element is not yet appended, so the current size is its index.
    return json_pointer_child(f.pointer, f.value.size());
  }

  // Stores a finished value in the innermost open level, or as the whole document when none is
  // open.
  bool put(Json v) {
    if (stack_.empty()) {
      result.value = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (f.value.is_object())
      f.value[f.pending_key] = std::move(v);
    else
      f.value.push_back(std::move(v));
    return true;
  }

  bool open(Json empty) {
    // Level 128 still opens; one more is refused.
    if (stack_.size() >= kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    // Taken before the push, while the parent is still the top of the stack.
    std::string pointer = child_pointer();
    stack_.push_back({std::move(empty), std::move(pointer), {}});
    return true;
  }

  // The level leaves the stack before put(), so the finished value lands in its parent. Children
  // are thus attached only when complete.
  bool close() {
    Json done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }
};

// Escapes a name as JSON Pointer requires: "a/b~c" becomes "a~1b~0c". Without it a member named
// "a/b" would share a pointer with "b" inside "a".
std::string escape_token(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string json_pointer_child(const std::string& parent, const std::string& member) {
  return parent + "/" + escape_token(member);
}

std::string json_pointer_child(const std::string& parent, std::size_t index) {
  return parent + "/" + std::to_string(index);
}

Result<StrictJson> parse_strict_json(std::string_view text) {
  // Asked first, as the library would take a NUL byte for the end of the text.
  if (auto fault = nul_byte_fault(text)) return Err(std::move(*fault));
  StrictBuilder builder;
  bool ok = false;
  try {
    // The last argument makes anything after the document, other than blanks, an error.
    ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    // An exception thrown during the parse becomes an ordinary failure, so callers handle one
    // kind.
    builder.error = e.what();
  }
  if (!ok) return Err(builder.error.empty() ? "invalid JSON" : builder.error);
  return std::move(builder.result);
}

Result<StrictJson> parse_strict_object(std::string_view text, std::string_view what) {
  auto doc = parse_strict_json(text);
  // A parse failure passes through unchanged; only a document that parsed has its type checked.
  if (doc && !doc->value.is_object())
    return Err("invalid type: " + json_type_name(doc->value) + ", expected " + std::string(what));
  return doc;
}

std::string json_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::number_float: return "floating point";
    // The library's parser gives non-negative integers the unsigned kind, but a value built in
    // code may be signed and positive.
    case Json::value_t::number_integer: return v.get<std::int64_t>() < 0 ? "negative integer" : "integer";
    case Json::value_t::number_unsigned: return "integer";
    default: return "value";
  }
}

// Accepts either integer kind as long as the value fits. Floating point is refused even when
// whole, such as 5.0, and `out` is then left alone.
bool json_to_u64(const Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return true;
  }
  return false;
}

bool json_to_i64(const Json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Past INT64_MAX the cast would turn the number negative.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  return false;
}

RecordReader::RecordReader(const StrictJson& doc, const Json& object, std::string pointer)
    : doc_(doc), object_(object), pointer_(std::move(pointer)) {}

// The first fault is kept and later ones are dropped. It returns false so that callers can fail
// and return in one statement.
bool RecordReader::fail(std::string text) {
  if (error_.empty()) error_ = std::move(text);
  return false;
}

bool RecordReader::type_error(const Json& v, const char* expected) {
  return fail("invalid type: " + json_type_name(v) + ", expected " + expected);
}

// A null answer means either a fault or an absent optional member; callers tell them apart with
// ok(). The repeat is tested before the lookup, since the object holds only one of the values.
const Json* RecordReader::member(const char* name, bool required) {
  if (!ok()) return nullptr;
  if (doc_.repeated.count(json_pointer_child(pointer_, name)) != 0) {
    fail(std::string("duplicate field `") + name + "`");
    return nullptr;
  }
  auto it = object_.find(name);
  if (it == object_.end()) {
    if (required) fail(std::string("missing field `") + name + "`");
    return nullptr;
  }
  return &*it;
}

bool RecordReader::string(const char* name, std::string& out, bool required) {
  const Json* v = member(name, required);
  // An absent optional member succeeds and leaves `out` as it was, so a caller's default survives.
  // A JSON null is present and fails the type check.
  if (v == nullptr) return ok();
  if (!v->is_string()) return type_error(*v, "a string");
  out = v->get<std::string>();
  return true;
}

bool RecordReader::u64(const char* name, std::uint64_t& out, bool required) {
  const Json* v = member(name, required);
  if (v == nullptr) return ok();
  if (!json_to_u64(*v, out)) return type_error(*v, "u64");
  return true;
}

bool RecordReader::i64(const char* name, std::int64_t& out) {
  const Json* v = member(name, true);
  if (v == nullptr) return false;
  if (!json_to_i64(*v, out)) return type_error(*v, "i64");
  return true;
}

bool RecordReader::u32(const char* name, std::uint32_t& out) {
  const Json* v = member(name, true);
  if (v == nullptr) return false;
  std::uint64_t wide = 0;
  // Read wide first so that 4294967296 is refused, not cut to 0.
  if (!json_to_u64(*v, wide) || wide > UINT32_MAX) return type_error(*v, "u32");
  out = static_cast<std::uint32_t>(wide);
  return true;
}

bool RecordReader::nullable_string(const char* name, std::optional<std::string>& out) {
  // Cleared first, so an absent, null or mistyped member leaves it empty, never holding an earlier
  // value.
  out.reset();
  const Json* v = member(name, false);
  if (v == nullptr || v->is_null()) return ok();
  if (!v->is_string()) return type_error(*v, "a string");
  out = v->get<std::string>();
  return true;
}

bool RecordReader::nullable_i32(const char* name, std::optional<std::int32_t>& out) {
  out.reset();
  const Json* v = member(name, false);
  if (v == nullptr || v->is_null()) return ok();
  std::int64_t wide = 0;
  // Both ends are checked before narrowing: 2147483648 is a type error.
  if (!json_to_i64(*v, wide) || wide < INT32_MIN || wide > INT32_MAX) return type_error(*v, "i32");
  out = static_cast<std::int32_t>(wide);
  return true;
}

// Hands each element of a required array to `read` in order and stops at the first that fails.
// Elements before it have already been read, so the caller should drop what it gathered.
bool RecordReader::objects(const char* name, std::string_view what,
                           const std::function<bool(RecordReader&)>& read) {
  const Json* seq = member(name, true);
  if (seq == nullptr) return false;
  if (!seq->is_array()) return type_error(*seq, "a sequence");
  const std::string pointer = json_pointer_child(pointer_, name);
  for (std::size_t i = 0; i < seq->size(); ++i) {
    const Json& element = (*seq)[i];
    if (!element.is_object())
      return fail("invalid type: " + json_type_name(element) + ", expected " + std::string(what));
    // The element's reader gets its full pointer, such as "/items/0", because repeats are recorded
    // from the document's root.
    RecordReader element_reader(doc_, element, json_pointer_child(pointer, i));
    // The element's own error becomes this reader's, so the caller need ask only the outer one.
    if (!read(element_reader)) return fail(element_reader.error());
  }
  return true;
}

}  // namespace korval
