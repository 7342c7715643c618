#pragma once
// The two JSON value kinds of the program.
#include <nlohmann/json.hpp>

namespace korval {

// Answers keep the members of records in their declared order.
using OJson = nlohmann::ordered_json;
// Generic values (server data passed through) keep their keys sorted.
using Json = nlohmann::json;

}  // namespace korval
