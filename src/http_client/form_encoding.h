#pragma once
// application/x-www-form-urlencoded serialisation as the URL standard
// writes it: bytes other than letters, digits and "*-._" are percent-encoded
// in upper-case hex, blanks become "+".
#include <string>
#include <string_view>
#include <vector>

#include "http_client/http_types.h"

namespace korval::http {

std::string form_urlencode(std::string_view text);
std::string encode_form(const std::vector<FormField>& fields);

}  // namespace korval::http
