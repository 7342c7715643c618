// The local configuration file: what reads as empty, the token never in the
// clear, the exact written form, and updates that lose nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "config/config.h"
#include "dialogs/dialog_commands.h"
#include "config/config_commands.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"

namespace korval::config {
namespace {

using testing::IsolatedHome;
using testing::read_file;

void write_raw(const std::string& text) {
  std::filesystem::create_directories(config_file_path().parent_path());
  std::ofstream(config_file_path(), std::ios::binary) << text;
}

// A file of this text, in a home of its own, reads as the record `want`.
void expect_read_as(const std::string& text, const Config& want) {
  IsolatedHome home;
  write_raw(text);
  Config c = read_config();
  EXPECT_EQ(c.token, want.token) << text;
  EXPECT_EQ(c.username, want.username) << text;
  EXPECT_EQ(c.sample_library_root, want.sample_library_root) << text;
}

TEST(Config, LivesInTheConfigHome) {
  IsolatedHome home;
  EXPECT_EQ(config_file_path(), home.config_home() / "KORVAL" / "tonvera.json");
}

TEST(Config, MissingFileReadsEmptyAndSaveCreatesIt) {
  IsolatedHome home;
  Config c = read_config();
  EXPECT_EQ(c.token, "");
  EXPECT_EQ(c.username, "");
  EXPECT_EQ(c.sample_library_root, "");
  ASSERT_TRUE(update_session("tok-1", "alice"));
  EXPECT_TRUE(std::filesystem::exists(config_file_path()));
  EXPECT_EQ(read_config().sample_library_root, "");
}

TEST(Config, DamagedContentReadsAsTheEmptyRecord) {
  const char* damaged[] = {
      "",
      "not json",
      "\xEF\xBB\xBF{\"token\":\"a\",\"username\":\"b\"}",
      "{\"token\":null,\"username\":\"b\"}",
      "{\"token\":\"a\",\"token\":\"c\",\"username\":\"b\"}",
      "{\"token\":\"a\",\"username\":\"b\"} x",
      "{\"token\":\"a\",\"username\":\"b\"}{}",
      "{\"sample_library_root\":\"/music\"}",
      "{\"token\":\"a\",\"username\":\"b\",\"sample_library_root\":7}",
      "[\"token\"]",
      "\"text\"",
      "null",
      "{\"token\":\"a\",\"username\":\"\xff\"}",
      "{\"token\":\"a\",\"username\":\"b\"",
      "{\"token\":\"a\",\"username\":\"b\",\"username\":\"b\"}",
      "{\"token\":\"a\",\"username\":\"b\",\"sample_library_root\":\"/x\",\"sample_library_root\":\"/y\"}",
  };
  for (const char* text : damaged) expect_read_as(text, {});
}

TEST(Config, ExtraMembersAreReadAndDroppedByTheNextWrite) {
  IsolatedHome home;
  write_raw(
      "{\"theme\":{\"x\":[1]},\"token\":\"plain-tok\",\"username\":\"bob\",\"sample_library_root\":\"/s\"}");
  Config c = read_config();
  EXPECT_EQ(c.token, "plain-tok");  // an older file keeps the token in the clear
  EXPECT_EQ(c.username, "bob");
  EXPECT_EQ(c.sample_library_root, "/s");
  ASSERT_TRUE(update_sample_library_root("/t"));
  const std::string text = read_file(config_file_path());
  EXPECT_EQ(text.find("theme"), std::string::npos);
  EXPECT_EQ(text.find("plain-tok"), std::string::npos) << "the token is stored protected at the next write";
  EXPECT_EQ(read_config().token, "plain-tok");
}

// Only the record's own three members may not repeat: a member of some
// other version given twice is skipped like any other, and must not sign
// the user out.
TEST(Config, RepeatsOutsideTheRecordsMembersReadNormally) {
  const char* texts[] = {
      "{\"theme\":1,\"theme\":2,\"token\":\"a\",\"username\":\"b\",\"sample_library_root\":\"/s\"}",
      "{\"token\":\"a\",\"extra\":{\"k\":1,\"k\":[]},\"username\":\"b\",\"sample_library_root\":\"/s\"}",
  };
  for (const char* text : texts) expect_read_as(text, {"a", "b", "/s"});
}

TEST(Config, TokenIsProtectedAndTheFileHasItsExactForm) {
  IsolatedHome home;
  const std::string user = "名字 \"q\" \\ \t\x01";
  ASSERT_TRUE(write_config({"secret-token-123", user, "/音色库"}));
  const std::string text = read_file(config_file_path());
  EXPECT_EQ(text.find("secret-token-123"), std::string::npos);
  auto parsed = Json::parse(text);
  const std::string stored_token = parsed["token"];
  EXPECT_EQ(text, "{\n  \"token\": \"" + stored_token +
                      "\",\n  \"username\": \"名字 \\\"q\\\" \\\\ \\t\\u0001\",\n  \"sample_library_root\": "
                      "\"/音色库\"\n}");
  Config back = read_config();
  EXPECT_EQ(back.token, "secret-token-123");
  EXPECT_EQ(back.username, user);

  // The key lives apart from the file, readable by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat((home.data_home() / "KORVAL" / "token.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Config, SealedTokenThatNoLongerOpensReadsAsEmpty) {
  // Once read as an older plain token and sent to the server as one.
  IsolatedHome home;
  ASSERT_TRUE(write_config({"tok", "u", ""}));
  const auto key = home.data_home() / "KORVAL" / "token.key";
  std::filesystem::remove(key);
  EXPECT_EQ(read_config().token, "");
  EXPECT_EQ(read_config().username, "u");
  // Sealed with another key.
  ASSERT_TRUE(write_config({"tok", "u", ""}));
  std::ofstream(key, std::ios::binary | std::ios::trunc) << std::string(32, 'k');
  EXPECT_EQ(read_config().token, "");
}

TEST(Config, OlderPlainTokensAreStillRead) {
  const char* plain[] = {"plain-tok", "fk_0123456789abcdef0123456789abcdef",
                         // Base64 alphabet and length, but hex digits only
                         "0123456789abcdef0123456789abcdef0123456789abcdef", "c2hvcnQ="};
  for (const char* token : plain) {
    IsolatedHome home;
    write_raw(std::string(R"({"token":")") + token + R"(","username":"u"})");
    EXPECT_EQ(read_config().token, token);
  }
}

// A key file that cannot be used once refused every later sign-in until it
// was deleted by hand: it is replaced by a new one.
TEST(Config, DamagedKeyFileIsReplacedAtTheNextSave) {
  struct Case {
    const char* what;
    void (*damage)(const std::filesystem::path& key);
  };
  const Case cases[] = {
      {"short", [](const std::filesystem::path& k) { std::ofstream(k, std::ios::trunc) << "abc"; }},
      {"empty", [](const std::filesystem::path& k) { std::ofstream(k, std::ios::trunc); }},
      {"too long",
       [](const std::filesystem::path& k) { std::ofstream(k, std::ios::trunc) << std::string(64, 'x'); }},
      {"a folder",
       [](const std::filesystem::path& k) {
         std::filesystem::remove(k);
         std::filesystem::create_directory(k);
       }},
      {"a pipe",
       [](const std::filesystem::path& k) {
         std::filesystem::remove(k);
         ::mkfifo(k.c_str(), 0600);
       }},
  };
  for (const auto& c : cases) {
    IsolatedHome home;
    ASSERT_TRUE(update_session("old", "u")) << c.what;
    const auto key = home.data_home() / "KORVAL" / "token.key";
    c.damage(key);
    EXPECT_EQ(read_config().token, "") << c.what;
    ASSERT_TRUE(update_session("new-token", "u")) << c.what;
    EXPECT_EQ(read_config().token, "new-token") << c.what;
    EXPECT_TRUE(std::filesystem::is_regular_file(key)) << c.what;
    EXPECT_EQ(std::filesystem::file_size(key), 32u) << c.what;
  }
}

TEST(Config, EmptyTokenIsWrittenEmptyAndSaveKeepsTheRoot) {
  IsolatedHome home;
  ASSERT_TRUE(update_sample_library_root("/lib"));
  ASSERT_TRUE(update_session("", ""));
  auto parsed = Json::parse(read_file(config_file_path()));
  EXPECT_EQ(parsed["token"], "");
  EXPECT_EQ(read_config().sample_library_root, "/lib");
}

TEST(Config, ConcurrentUpdatesLoseNothing) {
  IsolatedHome home;
  std::thread a([] {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(update_sample_library_root("/root" + std::to_string(i)));
  });
  std::thread b([] {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(update_session("tok" + std::to_string(i), "user"));
  });
  a.join();
  b.join();
  Config c = read_config();
  EXPECT_EQ(c.sample_library_root, "/root49");
  EXPECT_EQ(c.token, "tok49");
  EXPECT_EQ(c.username, "user");
}

TEST(Config, BrokenFileIsReplacedWholeByTheNextSave) {
  IsolatedHome home;
  write_raw("{\"token\": \"half-writ");
  CommandBindings b;
  bind_config_commands(b);
  testing::CommandHarness h(std::move(b));
  EXPECT_EQ(h.call("load_config")->value().dump(), R"({"token":"","username":"","sample_library_root":""})");
  EXPECT_TRUE(h.call("save_config", Json{{"token", "t2"}, {"username", "u2"}})->value().is_null());
  EXPECT_EQ(h.call("load_config")->value().dump(),
            R"({"token":"t2","username":"u2","sample_library_root":""})");
}

TEST(Config, SaveFailuresSayWhatCouldNotBeWritten) {
  IsolatedHome home;
  std::filesystem::create_directories(config_file_path());  // a folder in the file's place
  EXPECT_EQ(update_session("t", "u").error(), "无法写入配置文件：Is a directory (os error 21)");
  CommandBindings b;
  bind_config_commands(b);
  testing::CommandHarness h(std::move(b));
  EXPECT_EQ(h.call("save_config", Json{{"token", "t"}, {"username", "u"}})->error(),
            "无法写入配置文件：Is a directory (os error 21)");
}

TEST(Config, SaveFailureIsReported) {
  IsolatedHome home;
  // The configuration folder's place is taken by a file.
  std::filesystem::create_directories(home.config_home());
  std::ofstream(home.config_home() / "KORVAL") << "x";
  auto saved = update_session("t", "u");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
}

TEST(Config, TokenThatCannotBeProtectedFailsTheSaveAndChangesNothing) {
  IsolatedHome home;
  ASSERT_TRUE(update_sample_library_root("/lib"));
  // No key can be made: the data folder's place is taken by a file.
  std::ofstream(home.data_home()) << "x";
  EXPECT_FALSE(update_session("tok", "bob"));
  Config c = read_config();
  EXPECT_EQ(c.token, "");
  EXPECT_EQ(c.username, "");
  EXPECT_EQ(c.sample_library_root, "/lib");
  // Signing out needs no key.
  EXPECT_TRUE(update_session("", ""));
}

}  // namespace
}  // namespace korval::config
