#pragma once
// The failure text of a step, or "" when it succeeded, so that a table of
// cases can hold success and each failure in one column.
#include <string>

#include "base/result.h"

namespace korval::testing {

template <class T>
std::string failure_text(const Result<T>& r) {
  return r ? std::string() : r.error();
}

}  // namespace korval::testing
