// Every bound command, called with well-formed arguments of its kinds, reads
// them with the accessors that fit: a body that asked for an argument the
// table does not give it (or of another kind) would fail for every user.
#include <gtest/gtest.h>

#include "app/bind_all_commands.h"
#include "plain_arguments.h"
#include "support/recording_events.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace korval::app {
namespace {

void call_every_command(testing::CommandHarness& h, const std::string& dir, bool with_optional) {
  for (const auto& def : command_table()) {
    Json args = Json::object();
    for (std::size_t i = 0; i < def.arg_count(); ++i) {
      Json v = plain_argument(def.args[i].kind, def.args[i].key, dir, with_optional);
      if (!v.is_null()) args[def.args[i].key] = v;
    }
    auto r = h.call(def.name, args);
    ASSERT_TRUE(r.has_value()) << def.name;
    if (!r->is_ok()) {
      EXPECT_EQ(r->error().find("argument not read"), std::string::npos) << def.name << ": " << r->error();
      EXPECT_EQ(r->error().find("invalid args"), std::string::npos) << def.name << ": " << r->error();
      EXPECT_EQ(r->error().find("type_error"), std::string::npos) << def.name << ": " << r->error();
    }
  }
}

TEST(AllCommands, ReadTheirArgumentsWithTheAccessorsOfTheirKinds) {
  testing::IsolatedHome home;
  CommandContext ctx;
  ctx.settings.server_url = "http://127.0.0.1:9";              // nothing listens: requests fail at once
  ctx.dialogs = std::make_shared<testing::ScriptedDialogs>();  // every dialog is cancelled
  ctx.resource_dir = home.dir().path();
  ctx.request_exit = [](int) {};
  testing::CommandHarness h(bind_all_commands(), ctx);
  // Once with the optional arguments left out, once with all of them given.
  call_every_command(h, home.dir().path().string(), false);
  call_every_command(h, home.dir().path().string(), true);
}

// Every command the page may call has its body: none answers that it is not
// yet available.
TEST(AllCommands, EveryCommandOfTheTableHasItsBody) {
  const CommandBindings bindings = bind_all_commands();
  for (const auto& def : command_table()) EXPECT_NE(bindings.find(def.name), nullptr) << def.name;
  EXPECT_EQ(bindings.all().size(), command_table().size());
}

}  // namespace
}  // namespace korval::app
