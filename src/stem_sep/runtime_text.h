#pragma once
// Small helpers the runtime's users share: the display text of a system
// failure, an exact size test of a file, and a value read after a label in
// a tool's report.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace korval::stem_sep {

// "{strerror} (os error N)" for a system error, else the error's own message.
std::string io_error_text(const std::error_code& ec);
std::string io_error_text(int errnum);

// A time limit in seconds for a message: "600", "1.5".
std::string seconds_text(std::chrono::milliseconds d);

// True only when the file's length is exactly `size`; false when it cannot be read.
bool file_has_size(const std::filesystem::path& path, std::uint64_t size);

// For each label in turn: the first run of non-blank characters after its
// first occurrence, with "|" stripped from both ends; the first label that
// yields something wins, else "".
std::string value_after_label(std::string_view text, const std::vector<std::string>& labels);

}  // namespace korval::stem_sep
