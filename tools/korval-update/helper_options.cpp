/*
 * Sorts the arguments into timing options, each followed by its number, and exactly three
 * positional values; the two kinds may be mixed. Options left out keep the defaults of
 * `HelperTiming`, and the first bad argument ends the parsing.
 */
#include "helper_options.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace korval::update::helper {
namespace {

bool parse_number(std::string_view text, long& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first character that is no digit, so "40x" parses as 40 and is refused
  // only by the end check. Overflow is reported in `ec`, and "-5" fails the last test.
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

}  // namespace

Result<HelperOptions> parse_helper_options(int argc, char** argv) {
  HelperOptions o;
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("--")) {
      positional.push_back(arg);
      continue;
    }
    long value = 0;
    // The number is read before the name is looked up, so an unknown option without one gets this
    // message.
    if (i + 1 >= argc || !parse_number(argv[i + 1], value))
      return Err("option " + std::string(arg) + " needs a whole number");
    ++i;
    if (arg == "--wait-limit-ms")
      o.timing.wait_limit = std::chrono::milliseconds(value);
    else if (arg == "--poll-ms")
      o.timing.poll = std::chrono::milliseconds(value);
    else if (arg == "--settle-ms")
      o.timing.settle = std::chrono::milliseconds(value);
    else if (arg == "--attempts")
      o.timing.attempts = static_cast<int>(value);
    else if (arg == "--retry-ms")
      o.timing.retry_delay = std::chrono::milliseconds(value);
    else
      return Err("unknown option " + std::string(arg));
  }
  if (positional.size() != 3 || !parse_number(positional[2], o.pid))
    return Err("usage: korval-update <task file> <program> <pid>");
  o.task_file = positional[0];
  o.program = positional[1];
  // With 0 attempts `replace_file` would fail without trying once.
  if (o.timing.attempts < 1) o.timing.attempts = 1;
  return o;
}

}  // namespace korval::update::helper
