#pragma once
// Names of chunked uploads on the studio server.
#include <chrono>
#include <string>
#include <string_view>

namespace korval::upload {

// "{prefix}-" then the Unix seconds as 13 digits and the nanoseconds within
// that second as 9 digits (a clock before 1970 counts as zero).
std::string temp_file_id(std::string_view prefix);
std::string temp_file_id(std::string_view prefix, std::chrono::system_clock::time_point now);

}  // namespace korval::upload
