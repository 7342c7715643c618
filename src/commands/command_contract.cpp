/*
 * Turns the command table into one JSON document, keeping the table's order of commands and
 * arguments; kinds and modes pass through the two name functions, so their spelling is part of the
 * output.
 */
#include "commands/command_contract.h"

namespace korval {

std::string_view arg_kind_name(ArgKind kind) {
  // Without a default case, a compiler can warn when a new kind has no name here.
  switch (kind) {
    case ArgKind::String: return "String";
    case ArgKind::OptString: return "OptString";
    case ArgKind::Integer: return "Integer";
    case ArgKind::Count: return "Count";
    case ArgKind::SmallCount: return "SmallCount";
    case ArgKind::OptSmallCount: return "OptSmallCount";
    case ArgKind::OptCount: return "OptCount";
    case ArgKind::OptNumber: return "OptNumber";
    case ArgKind::Boolean: return "Boolean";
    case ArgKind::OptBoolean: return "OptBoolean";
    case ArgKind::Bytes: return "Bytes";
    case ArgKind::StringList: return "StringList";
    case ArgKind::IntegerList: return "IntegerList";
    case ArgKind::StringMap: return "StringMap";
    case ArgKind::JsonValue: return "JsonValue";
    case ArgKind::PictureClips: return "PictureClips";
    case ArgKind::OptPictureClips: return "OptPictureClips";
  }
  return "";
}

std::string_view command_mode_name(CommandMode mode) { return mode == CommandMode::Sync ? "sync" : "task"; }

OJson command_contract() {
  OJson commands = OJson::array();
  for (const CommandDef& def : command_table()) {
    // Created as an array so that a command without arguments gives [] rather than null.
    OJson args = OJson::array();
    // Stops at the first null key: two filled slots of the seven give two entries.
    for (std::size_t i = 0; i < def.arg_count(); ++i)
      args.push_back({{"key", def.args[i].key}, {"kind", arg_kind_name(def.args[i].kind)}});
    commands.push_back({{"name", def.name},
                        {"mode", command_mode_name(def.mode)},
                        {"args", std::move(args)},
                        {"label", def.job_failure_form}});
  }
  return OJson{{"version", KORVAL_VERSION}, {"commands", std::move(commands)}};
}

}  // namespace korval
