#pragma once
// A fake studio server on a free port and the publishing commands run
// through the real dispatcher against it, with the retry waits shortened.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "contract/contract_commands.h"
#include "fake_server/fake_studio.h"
#include "fake_server/seed_data.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "upload/upload_commands.h"

namespace korval::testing {

class StudioTest : public ::testing::Test {
 protected:
  StudioTest() {
    studio.start();
    CommandBindings b;
    upload::bind_upload_commands(b);
    contract::bind_contract_commands(b);
    CommandContext ctx;
    ctx.settings.server_url = studio.url();
    // Retries wait a moment only. The stall window stays the program's own:
    // one of a second and a half was filled by a sanitized build's pauses on
    // a loaded machine, and uploads that were moving failed as stalled. The
    // tests of stalls set their own.
    ctx.settings.upload.first_retry_wait = std::chrono::milliseconds(10);
    ctx.settings.upload.second_retry_wait = std::chrono::milliseconds(20);
    harness = std::make_unique<CommandHarness>(std::move(b), std::move(ctx));
    token = studio.token_for(fake::kCreatorName);
  }
  ~StudioTest() override {
    harness.reset();
    studio.stop();
  }

  // The upload timings the commands run with from now on.
  void set_upload_timings(const UploadTimings& timings) { harness->context().settings.upload = timings; }

  CommandResult call(const std::string& name, const Json& args) {
    auto r = harness->call(name, args);
    if (!r) ADD_FAILURE() << "no command " << name;
    return r.value_or(CommandResult::fail("no command"));
  }
  // The value of a call that must succeed.
  OJson ok(const std::string& name, const Json& args) {
    CommandResult r = call(name, args);
    EXPECT_TRUE(r.is_ok()) << name << ": " << r.error();
    return r.value();
  }
  // The error text of a call that must fail.
  std::string err(const std::string& name, const Json& args) {
    CommandResult r = call(name, args);
    EXPECT_FALSE(r.is_ok()) << name << " succeeded with " << r.value().dump();
    return r.error();
  }

  // The next request to `path` gets this reply instead of the real one.
  void answer(const std::string& path, int status, const std::string& body, int times = 1,
              const std::string& content_type = "application/json") {
    fake::FaultRule rule;
    rule.path = path;
    rule.action = fake::FaultAction::Answer;
    rule.status = status;
    rule.body = body;
    rule.content_type = content_type;
    rule.times = times;
    studio.add_fault(rule);
  }

  template <class Area>
  Area& area() {
    return studio.state().area<Area>();
  }

  std::filesystem::path file_of(const std::string& name, const std::string& content) {
    auto p = dir / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::filesystem::path file_of_size(const std::string& name, std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return file_of(name, content);
  }

  fake::FakeStudio studio;
  TempDir dir;
  std::unique_ptr<CommandHarness> harness;
  std::string token;
};

}  // namespace korval::testing
