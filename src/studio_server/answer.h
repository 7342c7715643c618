#pragma once
// A studio-server call's outcome as a command's answer: a failure's text
// unchanged, a success read into the page's value by `read`.
#include <utility>

#include "base/result.h"
#include "commands/command_types.h"

namespace korval::studio_server {

template <class T, class Read>
CommandResult answer(const Result<T>& outcome, Read read) {
  if (!outcome) return CommandResult::fail(outcome.error());
  return CommandResult::ok(read(*outcome));
}

// The value itself as the answer.
template <class T>
CommandResult answer(const Result<T>& outcome) {
  return answer(outcome, [](const T& value) { return OJson(value); });
}

}  // namespace korval::studio_server
