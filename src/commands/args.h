#pragma once
// A command's arguments as the page sent them, and the reader that checks
// them against the command's table entry.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "commands/command_table.h"
#include "commands/command_types.h"

namespace korval {

// What the bridge hands over: a JSON object of arguments, where a byte
// argument may be a reference {"$korvalBlob": n} to blobs[n]; or, rarely,
// a raw byte payload that no command accepts.
struct Payload {
  Json json = Json::object();
  std::vector<Bytes> blobs;
  bool is_raw = false;

  static Payload from_json(Json j) {
    Payload p;
    p.json = std::move(j);
    return p;
  }
};

inline constexpr const char* kBlobRefKey = "$korvalBlob";

// The deepest nesting an argument may have (an array or object is one
// level), as deep as any reply of the studio server we read.
inline constexpr std::size_t kMaxArgumentNesting = 128;

struct PictureExportClip {
  std::string path;
  double duration = 0;
  double in_point = 0;
  double source_duration = 0;
  bool operator==(const PictureExportClip&) const = default;
};

// Arguments after extraction: every value has been checked against its kind.
class Args {
 public:
  std::string str(const std::string& key) const;
  std::optional<std::string> opt_str(const std::string& key) const;
  std::int64_t i64(const std::string& key) const;
  std::uint64_t u64(const std::string& key) const;
  std::optional<std::uint64_t> opt_u64(const std::string& key) const;
  std::optional<double> opt_num(const std::string& key) const;
  bool boolean(const std::string& key) const;
  std::optional<bool> opt_bool(const std::string& key) const;
  const Bytes& bytes(const std::string& key) const;
  std::vector<std::string> strings(const std::string& key) const;
  std::vector<std::int64_t> ints(const std::string& key) const;
  std::map<std::string, std::string> string_map(const std::string& key) const;
  const Json& json(const std::string& key) const;
  // The list, or none when an optional list was left out.
  std::vector<PictureExportClip> clips(const std::string& key) const;

  void set(const std::string& key, Json value) { values_[key] = std::move(value); }
  void set_bytes(const std::string& key, Bytes value) { bytes_[key] = std::move(value); }

 private:
  const Json* find(const std::string& key) const;
  std::unordered_map<std::string, Json> values_;
  std::unordered_map<std::string, Bytes> bytes_;
};

// Reads the command's arguments in table order. On the first failure returns
// the full rejection text ("invalid args `key` for command `name`: cause").
Result<Args> extract_args(const CommandDef& def, Payload& payload);

}  // namespace korval
