#pragma once
// What the update tests share: the fake studio server, an isolated home
// whose temporary folder receives downloads, the command harness with the
// update commands, and update hooks that record launches instead of
// starting anything.
#include <gtest/gtest.h>

#include <mutex>

#include "fake_server/fake_studio.h"
#include "fake_server/update_release.h"
#include "update/update_commands.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"

namespace korval::testing {

// Every launch the code under test asked for.
struct RecordedLaunches {
  std::mutex mu;
  std::vector<std::vector<std::string>> argv;
  std::string answer;  // the failure returned to the caller; empty: started
  std::vector<std::vector<std::string>> all() {
    std::lock_guard lock(mu);
    return argv;
  }
};

class UpdateFixture : public ::testing::Test {
 protected:
  fake::FakeStudio server;
  IsolatedHome home;
  std::shared_ptr<RecordedLaunches> launches = std::make_shared<RecordedLaunches>();
  std::vector<int> exits;
  std::unique_ptr<CommandHarness> harness;

  void SetUp() override {
    server.start();
    CommandBindings b;
    update::bind_update_commands(b);
    CommandContext ctx;
    ctx.settings.server_url = server.url();
    ctx.request_exit = [this](int code) { exits.push_back(code); };
    harness = std::make_unique<CommandHarness>(std::move(b), std::move(ctx));
    set_hooks({});
  }

  void TearDown() override { harness.reset(); }

  // The hooks of this test's own context. Launches are recorded unless the
  // hooks say otherwise.
  void set_hooks(UpdateHooks hooks) {
    if (!hooks.launch) {
      auto rec = launches;
      hooks.launch = [rec](const std::vector<std::string>& argv) -> Status {
        std::lock_guard lock(rec->mu);
        rec->argv.push_back(argv);
        if (!rec->answer.empty()) return Err(rec->answer);
        return {};
      };
    }
    if (hooks.public_key_hex.empty()) hooks.public_key_hex = fake::fake_update_public_key_hex();
    harness->context().update_hooks = std::move(hooks);
  }

  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    return *harness->call(name, args);
  }

  std::vector<OJson> progress() { return harness->events().payloads("update-download-progress"); }

  template <class F>
  auto with_state(F f) {
    std::lock_guard lock(server.state().mu);
    return f(server.state());
  }
};

}  // namespace korval::testing
