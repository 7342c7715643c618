#pragma once
// Well-formed arguments for any command of the table that name nothing which
// exists, for the tests that call every command.
#include <string>
#include <string_view>

#include "base/json.h"
#include "commands/command_table.h"

namespace korval::app {

// The keys whose value is an address.
bool is_address_key(std::string_view key);

// A value of `kind` for the argument `key`: an address where nothing
// listens, a path in `dir` that is not there, small numbers, empty lists. An
// optional kind is left out (null) unless `with_optional`; a picture clip
// list is empty unless `one_clip`.
Json plain_argument(ArgKind kind, std::string_view key, const std::string& dir, bool with_optional,
                    bool one_clip = false);

}  // namespace korval::app
