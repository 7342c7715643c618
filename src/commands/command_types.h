#pragma once
// Values that cross the command boundary: answers, failures and byte payloads.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"

namespace korval {

// One command's outcome: a JSON value, or one error text for the page.
class CommandResult {
 public:
  static CommandResult ok(OJson value = nullptr) { return CommandResult(true, std::move(value), {}); }
  static CommandResult fail(std::string error) { return CommandResult(false, nullptr, std::move(error)); }
  // An answer already written as JSON text, for values too large to hold
  // twice (a whole file as Base64): value() stays null.
  static CommandResult ok_written(std::string json_text) {
    CommandResult r(true, nullptr, {});
    r.value_text_ = std::move(json_text);
    return r;
  }

  bool is_ok() const { return ok_; }
  const OJson& value() const { return value_; }
  const std::string& error() const { return error_; }
  // The value as JSON text, once the dispatcher has written it (empty before).
  const std::string& value_text() const { return value_text_; }
  void set_value_text(std::string text) { value_text_ = std::move(text); }
  std::string take_value_text() { return std::move(value_text_); }

 private:
  CommandResult(bool ok, OJson value, std::string error)
      : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
  bool ok_;
  OJson value_;
  std::string error_;
  std::string value_text_;
};

// A generic JSON value turned into an answer: keys stay sorted (the order
// the generic value already holds them in), without a round trip through text.
inline OJson to_answer(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      OJson out = OJson::object();
      for (const auto& [key, member] : value.items()) out[key] = to_answer(member);
      return out;
    }
    case Json::value_t::array: {
      OJson out = OJson::array();
      for (const auto& element : value) out.push_back(to_answer(element));
      return out;
    }
    case Json::value_t::string: return value.get_ref<const std::string&>();
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::binary: return OJson::binary(value.get_binary());
    default: return nullptr;
  }
}

}  // namespace korval
