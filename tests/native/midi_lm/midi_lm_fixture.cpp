/*
 * Builds a separate program folder and data folder under a temporary directory for each test and
 * sends commands by name through a harness bound to the real command set. SetUp must run first,
 * since the paths and the harness are empty until then; a test then installs a runtime and a
 * script before it trains or generates. Scripts, their plan and their log share the app's scripts
 * folder, while corpora and models lie under the data folder.
 */
#include "midi_lm_fixture.h"

#include <fstream>

#include "midi_lm/midi_lm_commands.h"
#include "platform/process.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace korval::testing {

void MidiLmFixture::SetUp() {
  app = tmp / "app";
  data = tmp / "data";
  fs::create_directories(app);
  CommandContext ctx;
  ctx.resource_dir = app;
  ctx.settings.data_dir = data;
  // Long enough that a slow start is not taken for silence; a test of the limit itself shortens it
  // through the harness's context.
  ctx.settings.stem_sep.reply_silence_limit = std::chrono::seconds(120);
  ctx.dialogs = dialogs;
  CommandBindings b;
  midi_lm::bind_midi_lm_commands(b);
  harness = std::make_unique<CommandHarness>(std::move(b), ctx);
}

CommandResult MidiLmFixture::call(const std::string& name, const Json& args) {
  auto r = harness->call(name, args);
  EXPECT_TRUE(r.has_value()) << name;
  // An unknown command is recorded as a failure above and still gives a result, so the caller's
  // own checks can run without reading an empty one.
  return r ? *r : CommandResult::fail("no such command");
}

fs::path MidiLmFixture::genre_dir(const std::string& genre) const {
  return data / "korval-studio" / "genre-midi" / genre;
}

void MidiLmFixture::install_plain_runtime() {
  fs::create_directories(app / "stem-runtime" / "venv" / "bin");
  fs::create_symlink("/usr/bin/python3", app / "stem-runtime" / "venv" / "bin" / "python");
}

void MidiLmFixture::install_test_runtime() {
  fs::create_directories(app / "stem-runtime");
  // Only the parent is made beforehand, because the link needs the name venv to be free. For that
  // reason a test installs one runtime, not both.
  fs::create_symlink(test_stem_runtime() / "venv", app / "stem-runtime" / "venv");
}

void MidiLmFixture::install_standin(const Json& plan) {
  fs::create_directories(app / "scripts");
  fs::copy_file(test_support() / "genre_midi" / "midi_lm_standin.py", app / "scripts" / "midi_lm.py",
                fs::copy_options::overwrite_existing);
  // The plan is replaced on each install, so a loop can give every case its own. The log of starts
  // is not cleared and grows through the test.
  std::ofstream(app / "scripts" / "plan.json") << plan.dump();
}

void MidiLmFixture::install_real_script() {
  fs::create_directories(app / "scripts");
  fs::copy_file(source_scripts() / "midi_lm.py", app / "scripts" / "midi_lm.py",
                fs::copy_options::overwrite_existing);
}

std::vector<Json> MidiLmFixture::standin_starts() const {
  std::vector<Json> out;
  // With no log the stream fails to open and the list is empty, which is how tests see that
  // nothing was started.
  std::ifstream in(app / "scripts" / "argv.log");
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

void MidiLmFixture::put_corpus_file(const std::string& genre, const std::string& relative,
                                    const std::string& bytes) {
  const fs::path file = genre_dir(genre) / "midi" / relative;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::vector<OJson> MidiLmFixture::progress() const { return harness->events().payloads("midi-lm-progress"); }

std::string run_capture(const std::vector<std::string>& argv) {
  platform::RunOptions options;
  options.time_limit = std::chrono::minutes(5);
  auto run = platform::run_process(argv, options);
  // A failed start comes back as text in place of output. The exit code is not passed on, so
  // callers must judge by the text.
  if (!run) return "start failed: " + run.error();
  return run->out;
}

}  // namespace korval::testing
