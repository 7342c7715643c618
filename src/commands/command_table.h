#pragma once
// The fixed description of every command: its name, where it runs, which
// arguments it reads (in order) and how a failed background job is labelled.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace korval {

enum class ArgKind : std::uint8_t {
  String,
  OptString,
  Integer,     // signed 64-bit
  Count,       // 0 .. 2^64-1
  SmallCount,  // 0 .. 2^32-1
  OptSmallCount,
  OptCount,
  OptNumber,  // any JSON number, as double
  Boolean,
  OptBoolean,
  Bytes,  // JSON array of 0..255, or a raw byte blob from the bridge
  StringList,
  IntegerList,
  StringMap,
  JsonValue,     // any JSON value, null included
  PictureClips,  // list of PictureExportClip records
  OptPictureClips,
};

struct ArgSpec {
  const char* key = nullptr;
  ArgKind kind = ArgKind::String;
};

enum class CommandMode : std::uint8_t { Sync, Task };

struct CommandDef {
  const char* name;
  int subsystem;
  CommandMode mode;
  bool app_handle;
  std::array<ArgSpec, 7> args;
  // Text of a task whose blocking job did not complete; "{}" takes the
  // runtime's description of the failure.
  const char* job_failure_form;

  std::size_t arg_count() const {
    std::size_t n = 0;
    while (n < args.size() && args[n].key != nullptr) ++n;
    return n;
  }
};

std::span<const CommandDef> command_table();
const CommandDef* find_command(std::string_view name);

}  // namespace korval
