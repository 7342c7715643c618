#pragma once
// HTTP status codes with their standard reason phrases, as failure texts
// show them ("404 Not Found").
#include <string>
#include <string_view>

namespace korval::http {

// The registered phrase, or empty for a code without one.
std::string_view reason_phrase(long status);
// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_with_reason(long status);

}  // namespace korval::http
