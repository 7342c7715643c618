#pragma once
// A dialog backend for tests: answers what the test scripted and keeps every
// dialog it was asked to show.
#include <string>
#include <vector>

#include "dialogs/dialogs.h"

namespace korval::testing {

class ScriptedDialogs : public dialogs::DialogBackend {
 public:
  std::vector<std::string> answer;
  std::vector<dialogs::DialogSpec> seen;
  std::vector<std::string> show(const dialogs::DialogSpec& spec) override {
    seen.push_back(spec);
    return answer;
  }
};

}  // namespace korval::testing
