/*
 * Turns the payload of a command call into an Args object that the command can read without
 * checking again. extract_args walks the command's table entry, looks up each key and passes the
 * value through check_shape and then check_value, which picks the check for its kind. A check
 * answers with an error text, empty on success, and the first error ends the extraction. Accepted
 * values are moved out of the payload, bytes into a map of their own, and the accessors convert
 * them on reading.
 */
#include "commands/args.h"

#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace korval {
namespace {

// For a value of the wrong JSON type; invalid_value is for one of the right type but outside the
// range, such as -1 for a u32.
std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_value_description(v), expected);
}
std::string invalid_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", json_value_description(v), expected);
}

// An object with a second member, or with a negative or fractional index, is no reference;
// check_bytes then reports it as not being a sequence.
bool is_blob_ref(const Json& v) {
  return v.is_object() && v.size() == 1 && v.contains(kBlobRefKey) && v[kBlobRefKey].is_number_unsigned();
}

// Each check returns an empty string when the value fits the kind.
std::string check_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return {};
  // An unsigned number also counts as an integer, so it needs its own range test:
  // 9223372036854775807 passes, and one more is an invalid value, since reading it as i64 would
  // change it.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return {};
    return invalid_value(v, "i64");
  }
  return invalid_type(v, "i64");
}

std::string check_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() <= max) return {};
    return invalid_value(v, name);
  }
  // A signed number can still hold a value that fits, so the sign is tested before the cast; cast
  // first, -1 would become a huge number. A fractional type falls through to the type error, even
  // for 1.0.
  if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    if (i >= 0 && static_cast<std::uint64_t>(i) <= max) return {};
    return invalid_value(v, name);
  }
  return invalid_type(v, name);
}

std::string check_string(const Json& v) {
  return v.is_string() ? std::string{} : invalid_type(v, "a string");
}

std::string check_bytes(const Json& v, const std::vector<Bytes>& blobs) {
  if (is_blob_ref(v)) {
    // The index must be below the number of blobs, which extract_args relies on when it takes the
    // blob.
    if (v[kBlobRefKey].get<std::uint64_t>() < blobs.size()) return {};
    return invalid_value(v, "a byte blob sent with the call");
  }
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const auto& e : v) {
    if (auto err = check_unsigned(e, 255, "u8"); !err.empty()) return err;
  }
  return {};
}

std::string check_list(const Json& v, std::string (*elem)(const Json&)) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const auto& e : v) {
    if (auto err = elem(e); !err.empty()) return err;
  }
  return {};
}

// The fields of a picture-track clip in their declared order; a clip may
// also come as an array of four values in this order.
constexpr const char* kClipFields[] = {"path", "inPoint", "duration", "sourceDuration"};

// Both forms need all four fields. Extra members of an object are ignored, but an array of any
// other length is refused.
std::string check_clip(const Json& v) {
  if (v.is_array()) {
    if (v.size() != 4)
      return fmt::format("invalid length {}, expected struct PictureExportClip with 4 elements", v.size());
  } else if (!v.is_object()) {
    return invalid_type(v, "struct PictureExportClip");
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const char* f = kClipFields[i];
    const Json* field = nullptr;
    if (v.is_array()) {
      field = &v[i];
    } else if (auto it = v.find(f); it != v.end()) {
      field = &*it;
    } else {
      return fmt::format("missing field `{}`", f);
    }
    if (i == 0) {
      if (auto err = check_string(*field); !err.empty()) return err;
    } else if (!field->is_number()) {
      return invalid_type(*field, "f64");
    }
  }
  return {};
}

std::string check_map(const Json& v) {
  if (!v.is_object()) return invalid_type(v, "a map");
  for (const auto& [k, e] : v.items()) {
    if (auto err = check_string(e); !err.empty()) return err;
  }
  return {};
}

// Checked before anything else reads a value, without recursion: the JSON
// writer and the readers behind the commands recurse once per level, and a
// value nested tens of thousands of levels deep ends the process there. A NUL
// in a text would cut a path short where the system reads it ("notes.txt\0.mp3"
// passes a check on its ending and names "notes.txt"), so no text may hold one.
std::string check_shape(const Json& root) {
  // The pointers lead into root, which must stay unchanged during the walk. Root itself counts as
  // level 1.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&root, 1}};
  auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  while (!pending.empty()) {
    // Copied out, not referenced, because pop_back destroys the entry.
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      if (has_nul(v->get_ref<const std::string&>())) return "含有空字符（U+0000），已拒绝";
      continue;
    }
    if (!v->is_structured()) continue;
    // Only arrays and objects are measured: 128 nested arrays pass, even with a number in the
    // innermost, and a 129th is refused.
    if (depth > kMaxArgumentNesting) return fmt::format("nested deeper than {} levels", kMaxArgumentNesting);
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        // Member names are texts as well and can end up in a map argument's keys.
        if (has_nul(it.key())) return "含有空字符（U+0000），已拒绝";
        pending.emplace_back(&it.value(), depth + 1);
      }
    } else {
      for (const auto& e : *v) pending.emplace_back(&e, depth + 1);
    }
  }
  return {};
}

// Decides whether a missing or null argument is skipped, so an optional kind has to be listed here
// as well as in check_value.
bool is_optional(ArgKind k) {
  return k == ArgKind::OptString || k == ArgKind::OptSmallCount || k == ArgKind::OptCount ||
         k == ArgKind::OptNumber || k == ArgKind::OptBoolean || k == ArgKind::OptPictureClips;
}

// Checks one present value against its kind.
std::string check_value(ArgKind kind, const Json& v, const std::vector<Bytes>& blobs) {
  switch (kind) {
    case ArgKind::String:
    case ArgKind::OptString: return check_string(v);
    case ArgKind::Integer: return check_i64(v);
    case ArgKind::Count:
    case ArgKind::OptCount: return check_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
    case ArgKind::SmallCount:
    case ArgKind::OptSmallCount: return check_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
    case ArgKind::OptNumber: return v.is_number() ? std::string{} : invalid_type(v, "f64");
    case ArgKind::Boolean:
    case ArgKind::OptBoolean: return v.is_boolean() ? std::string{} : invalid_type(v, "a boolean");
    case ArgKind::Bytes: return check_bytes(v, blobs);
    case ArgKind::StringList: return check_list(v, check_string);
    case ArgKind::IntegerList: return check_list(v, check_i64);
    case ArgKind::StringMap: return check_map(v);
    // Takes whatever JSON came, null included; only check_shape limits it.
    case ArgKind::JsonValue: return {};
    case ArgKind::PictureClips:
    case ArgKind::OptPictureClips: return check_list(v, check_clip);
  }
  return {};
}

}  // namespace

// Consumes the payload: accepted values and blobs are moved from it, so it cannot be extracted a
// second time. On an error, arguments accepted earlier have already been taken.
Result<Args> extract_args(const CommandDef& def, Payload& payload) {
  Args args;
  const std::size_t n = def.arg_count();
  auto reject = [&](const char* key, const std::string& cause) {
    return Err(fmt::format("invalid args `{}` for command `{}`: {}", key, def.name, cause));
  };
  for (std::size_t i = 0; i < n; ++i) {
    const ArgSpec& spec = def.args[i];
    // Tested inside the loop, so a command that takes no arguments does not reject a raw payload.
    if (payload.is_raw) {
      return reject(
          spec.key,
          fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                      def.name, spec.key));
    }
    const Json* found = nullptr;
    // JSON that is no object is treated as having none of the keys, so required arguments are
    // reported missing.
    if (payload.json.is_object()) {
      auto it = payload.json.find(spec.key);
      if (it != payload.json.end()) found = &*it;
    }
    const bool optional = is_optional(spec.kind);
    if (found == nullptr) {
      if (optional) continue;
      return reject(spec.key, fmt::format("command {} missing required key {}", def.name, spec.key));
    }
    // Null for an optional argument means left out, and its accessor finds nothing. A required
    // argument keeps its null, which its kind then accepts or refuses.
    if (optional && found->is_null()) continue;
    // Has to come before check_value, which assumes that the nesting is already limited.
    if (auto err = check_shape(*found); !err.empty()) return reject(spec.key, err);
    if (auto err = check_value(spec.kind, *found, payload.blobs); !err.empty()) return reject(spec.key, err);
    if (spec.kind == ArgKind::Bytes) {
      if (is_blob_ref(*found)) {
        args.set_bytes(spec.key, std::move(payload.blobs[(*found)[kBlobRefKey].get<std::size_t>()]));
      } else {
        Bytes bytes;
        bytes.reserve(found->size());
        // Each element was checked to lie within 0 to 255, so the cast loses nothing.
        for (const auto& e : *found) bytes.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
        args.set_bytes(spec.key, std::move(bytes));
      }
    } else {
      // The cast is allowed because found points into the caller's payload, which is not const.
      // Moving spares a copy of what may be a large value.
      args.set(spec.key, std::move(*const_cast<Json*>(found)));
    }
  }
  return args;
}

// --- accessors: the extraction has already checked every value ---

const Json* Args::find(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

// Throws when the key was never stored: a misspelt key, or an optional argument that was left out.
// That is a mistake in the command's code, not in the page's input, so optional arguments belong
// with the opt_ accessors.
std::string Args::str(const std::string& key) const {
  const Json* v = find(key);
  if (v == nullptr) throw std::logic_error("argument not read: " + key);
  return v->get<std::string>();
}
std::optional<std::string> Args::opt_str(const std::string& key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::nullopt;
  return v->get<std::string>();
}
// The conversion does no range check of its own and depends on the table giving this key the
// Integer kind.
std::int64_t Args::i64(const std::string& key) const {
  const Json* v = find(key);
  if (v == nullptr) throw std::logic_error("argument not read: " + key);
  return v->get<std::int64_t>();
}
// Fits Count and SmallCount alike; a SmallCount has already been held to 4294967295, so narrowing
// it to 32 bits is lossless.
std::uint64_t Args::u64(const std::string& key) const {
  const Json* v = find(key);
  if (v == nullptr) throw std::logic_error("argument not read: " + key);
  return v->get<std::uint64_t>();
}
std::optional<std::uint64_t> Args::opt_u64(const std::string& key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::nullopt;
  return v->get<std::uint64_t>();
}
// A whole number is converted, so 5 reads as 5.0.
std::optional<double> Args::opt_num(const std::string& key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::nullopt;
  return v->get<double>();
}
bool Args::boolean(const std::string& key) const {
  const Json* v = find(key);
  if (v == nullptr) throw std::logic_error("argument not read: " + key);
  return v->get<bool>();
}
std::optional<bool> Args::opt_bool(const std::string& key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::nullopt;
  return v->get<bool>();
}
// Bytes are not in values_, so the other accessors cannot find them. The reference holds as long
// as this Args lives and the key is not set again.
const Bytes& Args::bytes(const std::string& key) const {
  auto it = bytes_.find(key);
  if (it == bytes_.end()) throw std::logic_error("argument not read: " + key);
  return it->second;
}
std::vector<std::string> Args::strings(const std::string& key) const {
  const Json* v = find(key);
  if (v == nullptr) throw std::logic_error("argument not read: " + key);
  return v->get<std::vector<std::string>>();
}
std::vector<std::int64_t> Args::ints(const std::string& key) const {
  const Json* v = find(key);
  if (v == nullptr) throw std::logic_error("argument not read: " + key);
  return v->get<std::vector<std::int64_t>>();
}
std::map<std::string, std::string> Args::string_map(const std::string& key) const {
  const Json* v = find(key);
  if (v == nullptr) throw std::logic_error("argument not read: " + key);
  return v->get<std::map<std::string, std::string>>();
}
// Returns a reference into this Args, not a copy, and the value may be JSON null.
const Json& Args::json(const std::string& key) const {
  const Json* v = find(key);
  if (v == nullptr) throw std::logic_error("argument not read: " + key);
  return *v;
}
std::vector<PictureExportClip> Args::clips(const std::string& key) const {
  std::vector<PictureExportClip> out;
  const Json* v = find(key);
  // An optional list left out reads as none.
  if (v == nullptr) return out;
  for (const auto& c : *v) {
    // Reads either form by field position. Looking up a member by name is sound here only because
    // check_clip made sure that it exists.
    auto field = [&c](std::size_t i) -> const Json& { return c.is_array() ? c[i] : c[kClipFields[i]]; };
    // Fields 2 and 1 are swapped because the struct holds the duration before the in point.
    // ["a.mp4", 5, 10, 60] gives duration 10, in_point 5 and source_duration 60.
    out.push_back({field(0).get<std::string>(), field(2).get<double>(), field(1).get<double>(),
                   field(3).get<double>()});
  }
  return out;
}

}  // namespace korval
