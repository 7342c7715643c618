/*
 * Measures a JSON value by walking it once, then writes it into a string reserved to that size.
 * The measure only sizes the reservation, so an estimate that is off costs room or a reallocation,
 * never a wrong text.
 */
#include "base/json_text.h"

#include <charconv>
#include <cstdint>

namespace korval {

namespace {

// Zero still counts as one digit; 1234 is divided three times and gives 4.
std::size_t digits(std::uint64_t number) {
  std::size_t count = 1;
  for (; number >= 10; number /= 10) ++count;
  return count;
}

}  // namespace

std::size_t json_text_length(const OJson& value) {
  switch (value.type()) {
    case OJson::value_t::object: {
      std::size_t length = 2;
      // Four for two quotes, a colon and a comma. The last member has no comma, so {"a":1} is
      // counted as 8 and takes 7.
      for (const auto& [key, member] : value.items()) length += key.size() + 4 + json_text_length(member);
      return length;
    }
    case OJson::value_t::array: {
      std::size_t length = 2;
      for (const auto& element : value) length += json_text_length(element) + 1;
      return length;
    }
    case OJson::value_t::string: return value.get_ref<const std::string&>().size() + 2;
    case OJson::value_t::boolean: return 5;
    case OJson::value_t::number_integer: {
      const std::int64_t number = value.get<std::int64_t>();
      // Negated as unsigned, since the smallest int64 has no positive counterpart; the 1 is for
      // the minus sign.
      return (number < 0 ? 1 : 0) +
             digits(number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number));
    }
    case OJson::value_t::number_unsigned: return digits(value.get<std::uint64_t>());
    case OJson::value_t::number_float: {
      // The shortest form, as the writer's; it may add ".0" or an exponent's sign.
      char form[32];
      const auto written = std::to_chars(form, form + sizeof form, value.get<double>());
      return static_cast<std::size_t>(written.ptr - form) + 2;
    }
    default: return 4;
  }
}

std::string write_json_text(const OJson& value) {
  std::string text;
  // A little more for the escapes a few strings need.
  const std::size_t length = json_text_length(value);
  // One part in 32 more: 3200 becomes 3300.
  text.reserve(length + length / 32);
  // What dump() does, into the text made here.
  nlohmann::detail::serializer<OJson> writer(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                                             OJson::error_handler_t::strict);
  writer.dump(value, false, false, 0);
  return text;
}

}  // namespace korval
