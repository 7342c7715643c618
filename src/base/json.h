#pragma once
// The two JSON value kinds of the program.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korval {

// Answers keep the members of records in their declared order.
using OJson = nlohmann::ordered_json;
// Generic values (server data passed through) keep their keys sorted.
using Json = nlohmann::json;

// A NUL byte is never part of JSON text (inside a string it must be
// escaped), but the library's reader takes one for the end of the text and
// accepts what came before it ("[1]" NUL "]]]" would read as [1]). Every
// reader of text from outside asks this first: the fault at the first NUL
// byte ("parse error at line 1, column 4: …"), or nothing when there is none.
std::optional<std::string> nul_byte_fault(std::string_view text);

// Text from outside (a reply, a child's output line, a file) read as JSON;
// a discarded value when it is none, a NUL byte anywhere included.
Json parse_outside_json(std::string_view text);

// How an error text names a value that is not of the kind expected, in the
// words the page has always shown: `string "x"`, `integer `5``, `map`. A text
// is quoted as error texts quote an argument (`quoted_argument`): a string of
// 100 MB where a number belongs is named by its start.
std::string json_value_description(const Json& v);

}  // namespace korval
