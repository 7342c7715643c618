#pragma once
// Result<T>: a value, or the one error text a failed step gives the user.
// Every fallible step of the program answers one; the texts travel unchanged
// up to the page. The shape follows std::expected, so callers read it the
// same way: `if (!r) return r.error(); use(*r);`. A step whose callers must
// tell kinds of failure apart (the HTTP client's) names its own error type
// as the second parameter: Result<T, E>.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace korval {

// The failure side, made explicit at the place that fails: `return Err(text);`.
struct Err {
  std::string text;
  explicit Err(std::string t) : text(std::move(t)) {}
};

template <class T, class E = std::string>
class [[nodiscard]] Result {
  static constexpr bool kTextError = std::is_same_v<E, std::string>;

 public:
  using value_type = T;
  using error_type = E;
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class U, class = std::enable_if_t<
                         std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
                         !std::is_same_v<std::decay_t<U>, Err> && !std::is_same_v<std::decay_t<U>, E>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  Result(Err e) requires kTextError : v_(std::in_place_index<1>, std::move(e.text)) {}
  // A typed failure is its own mark: `return TransportError{...};`.
  Result(E e) requires(!kTextError) : v_(std::in_place_index<1>, std::move(e)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : T(std::forward<U>(fallback));
  }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }
  // The failure, carried on to a caller whose value type differs.
  Err err() const requires kTextError { return Err(error()); }

  // Equal to a value when it holds an equal one (as std::expected).
  template <class U>
  friend bool operator==(const Result& r, const U& v) requires(!std::is_same_v<U, Result>) {
    return r.has_value() && r.value() == v;
  }

 private:
  std::variant<T, E> v_;
};

// A step that yields nothing but can fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Err e) : error_(std::move(e.text)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const std::string& error() const& { return *error_; }
  std::string&& error() && { return std::move(*error_); }
  Err err() const { return Err(*error_); }

 private:
  std::optional<std::string> error_;
};

using Status = Result<void>;

}  // namespace korval
