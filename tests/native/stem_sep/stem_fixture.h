#pragma once
// What the stem separation tests share: a program folder of their own with
// the separation script and a runtime beside it, the fake studio server as
// weight host and package site, recorded progress events, and settings with
// short time limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_context.h"
#include "fake_server/fake_studio.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"

namespace korval::testing {

class StemFixture : public ::testing::Test {
 protected:
  TempDir tmp;
  fake::FakeStudio server;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  CommandContext ctx;
  std::filesystem::path app;  // the program's folder

  void SetUp() override;
  void TearDown() override;

  // The real separation script beside the program.
  void install_real_script();
  // The protocol stand-in in its place, told what to print (protocol.json).
  void install_protocol_script(const Json& plan);
  // The test runtime made by make_test_stem_runtime.sh (its environment
  // shared, its torch folder our own); returns the runtime folder.
  std::filesystem::path install_test_runtime();
  // A runtime whose interpreter is the system's Python with numpy, torch
  // and demucs folders in its site-packages: starts fast, loads nothing.
  std::filesystem::path install_plain_runtime();
  std::filesystem::path runtime_dir() const { return app / "stem-runtime"; }
  std::filesystem::path torch_dir() const { return runtime_dir() / "torch"; }
  // A weight file of 1,200,000 bytes in place, so no download is needed.
  void put_weights(const std::string& file);
  // Tells the stand-in demucs how to misbehave (standin.json).
  void set_standin(const Json& how);
  // Stereo 44.1 kHz WAV: a 110 Hz tone plus a 2 kHz tone.
  std::filesystem::path make_song(const std::string& name, double seconds = 0.5);

  std::vector<std::string> progress_messages() const;
  std::vector<OJson> progress() const;
};

// Lines of a file ("" when missing).
std::vector<std::string> file_lines(const std::filesystem::path& p);
// Mean square of a 16-bit PCM WAV file's samples.
double wav_energy(const std::filesystem::path& p);

}  // namespace korval::testing
