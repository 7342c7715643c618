#pragma once
// What the genre model tests share: a program folder of their own (the
// scripts beside it, a runtime of the system's Python or the test runtime),
// a data folder, scripted dialogs and the commands behind a real dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/recording_events.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace korval::testing {

class MidiLmFixture : public ::testing::Test {
 protected:
  TempDir tmp;
  std::filesystem::path app;   // the program's folder
  std::filesystem::path data;  // the local application-data folder
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::unique_ptr<CommandHarness> harness;

  void SetUp() override;
  void TearDown() override { harness.reset(); }

  CommandResult call(const std::string& name, const Json& args = Json::object());
  std::filesystem::path genre_dir(const std::string& genre) const;

  // stem-runtime/venv/bin/python: the system's Python (starts fast).
  void install_plain_runtime();
  // The separation test runtime's environment (Debian's torch).
  void install_test_runtime();
  // The stand-in in place of midi_lm.py, told what to do (plan.json).
  void install_standin(const Json& plan);
  void install_real_script();
  // The arguments of every start of the stand-in, in order.
  std::vector<Json> standin_starts() const;
  // A file in the genre's corpus.
  void put_corpus_file(const std::string& genre, const std::string& relative,
                       const std::string& bytes = "MThd");
  std::vector<OJson> progress() const;
};

// Runs a program to its end; its standard output.
std::string run_capture(const std::vector<std::string>& argv);

}  // namespace korval::testing
