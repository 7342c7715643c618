// The sample-library settings commands through the real dispatcher, with
// the configuration and index files in an isolated home.
#include <gtest/gtest.h>

#include "config/config.h"
#include "sample_lib/sample_index_files.h"
#include "sample_lib/sample_library_settings.h"
#include "support/recording_events.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace korval::sample_lib {
namespace {

using config::config_file_path;
using config::read_config;
using config::update_sample_library_root;
using testing::CommandHarness;
using testing::EnvGuard;
using testing::IsolatedHome;
using testing::ScriptedDialogs;
using testing::TempDir;

// Runs the settings, set-root and folder-pick commands through a CommandHarness and checks both
// the replies and what ends up on disk. Each test gets a fresh fixture whose HOME points into an
// isolated folder, so the default root and a leading "~" resolve there. The settings reply joins
// two sources, the root kept in the config and the index files, and the tests change one while
// watching the other. Folder picks are answered by the scripted dialogs, which also record each
// request.
class SampleLibrarySettingsTest : public ::testing::Test {
 protected:
  IsolatedHome home;
  // Must stay below `home`: members are initialised in declaration order, and this one reads the
  // folder's path.
  EnvGuard home_var{"HOME", home.dir().path().string()};
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::unique_ptr<CommandHarness> harness;

  void SetUp() override {
    CommandBindings b;
    bind_sample_lib_commands(b);
    CommandContext ctx;
    // The fixture keeps its own shared pointer, so a test can still set answers and read requests
    // after the context has been moved into the harness.
    ctx.dialogs = dialogs;
    harness = std::make_unique<CommandHarness>(std::move(b), std::move(ctx));
  }

  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    return *harness->call(name, args);
  }

  std::string default_root() const { return (home.dir().path() / "音色库").string(); }

  // Writes a manifest for `library_root` beside an items file with no records. The ASSERTs end
  // only this helper, so a failed write is reported but the calling test runs on.
  void write_index(const std::string& library_root) {
    IndexManifest m;
    m.library_root = library_root;
    m.generated_at = "1700000000";
    m.counts = {{"files_scanned", 0}};
    ASSERT_TRUE(write_index_manifest_file(sample_manifest_path(), m));
    ASSERT_TRUE(write_sample_items_file(sample_items_path(), {}));
  }
};

TEST_F(SampleLibrarySettingsTest, FreshInstallReportsDefaultRootUnindexed) {
  auto r = call("sample_library_settings");
  ASSERT_TRUE(r.is_ok()) << r.error();
  // Comparing dumped text makes the order of the keys count as well as their values.
  EXPECT_EQ(r.value().dump(),
            OJson({{"root", default_root()}, {"indexed", false}, {"manifest", nullptr}}).dump());
  // The default is reported, never written.
  EXPECT_FALSE(std::filesystem::exists(config_file_path()));
}

TEST_F(SampleLibrarySettingsTest, BlankConfiguredRootReadsAsDefault) {
  // Written straight to the config, because the set command refuses a blank root.
  ASSERT_TRUE(update_sample_library_root("   "));
  EXPECT_EQ(call("sample_library_settings").value()["root"], default_root());
}

TEST_F(SampleLibrarySettingsTest, SetRootChecksAndSaves) {
  TempDir lib;
  struct Case {
    Json root;
    std::string error;
  };
  const std::vector<Case> failures = {
      {" \t ", "音色库路径不能为空"},
      {"/no/such/folder ", "目录不存在：/no/such/folder"},
      {(lib / "file.txt").string(), "目录不存在：" + (lib / "file.txt").string()},
  };
  // The third case needs this file to exist before the loop: it shows that a regular file is
  // refused just like a missing path.
  lib.write("file.txt", "x");
  for (const auto& c : failures) {
    auto r = call("set_sample_library_root", {{"root", c.root}});
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(
      call("set_sample_library_root", Json::object()).is_ok());  // missing key: the dispatcher refuses

  auto r = call("set_sample_library_root", {{"root", "  " + lib.path().string() + "\n"}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()["root"], lib.path().string());
  EXPECT_EQ(read_config().sample_library_root, lib.path().string());

  // The page's stand-in default "~/音色库" names the same folder this side
  // reports as its default; "~" alone is the home folder.
  std::filesystem::create_directories(default_root());
  // Trimming comes before "~" is expanded, so " ~/音色库 " with its outer spaces still ends as the
  // default root. The folder had to be created first, since a missing one is refused.
  for (const auto& [given, saved] : std::vector<std::pair<std::string, std::string>>{
           {" ~/音色库 ", default_root()},
           {"~", home.dir().path().string()},
       }) {
    auto set = call("set_sample_library_root", {{"root", given}});
    ASSERT_TRUE(set.is_ok()) << given << ": " << set.error();
    EXPECT_EQ(set.value()["root"], saved);
  }
  // Only a leading "~" is the home folder: "~user" or a "~" inside stays text.
  for (const std::string given : {"~nobody/音色库", "/x/~/音色库"})
    EXPECT_EQ(call("set_sample_library_root", {{"root", given}}).error(), "目录不存在：" + given);
}

TEST_F(SampleLibrarySettingsTest, IndexedNeedsManifestRootAndItemsFile) {
  write_index("/old/root");
  auto r = call("sample_library_settings").value();
  EXPECT_TRUE(r["indexed"]);
  EXPECT_EQ(r["manifest"]["library_root"], "/old/root");
  EXPECT_EQ(r["manifest"].dump(), index_manifest_json(*read_index_manifest()).dump());

  // A new root leaves the old index in place until a scan replaces it.
  TempDir lib;
  auto after = call("set_sample_library_root", {{"root", lib.path().string()}}).value();
  EXPECT_TRUE(after["indexed"]);
  EXPECT_EQ(after["manifest"]["library_root"], "/old/root");

  // With only the manifest left, the reply still carries it but no longer counts as indexed.
  std::filesystem::remove(sample_items_path());
  r = call("sample_library_settings").value();
  EXPECT_FALSE(r["indexed"]);
  EXPECT_FALSE(r["manifest"].is_null());

  // This puts the items file back too, so the empty root alone makes `indexed` false.
  write_index("");
  EXPECT_FALSE(call("sample_library_settings").value()["indexed"]);
}

TEST_F(SampleLibrarySettingsTest, PickShowsFolderDialogAndSavesNothing) {
  // No answer has been scripted yet; the command then succeeds with null instead of failing.
  auto r = call("pick_sample_library_root");
  ASSERT_TRUE(r.is_ok());
  EXPECT_TRUE(r.value().is_null());
  ASSERT_EQ(dialogs->seen.size(), 1u);
  EXPECT_EQ(dialogs->seen[0].mode, dialogs::DialogMode::Folder);
  EXPECT_EQ(dialogs->seen[0].title, "选择音色库根目录");

  // The byte FF is never valid in UTF-8, so the reply carries U+FFFD (EF BF BD) in its place.
  dialogs->answer = {"/music/\xFF"};
  r = call("pick_sample_library_root");
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), "/music/\xEF\xBF\xBD");
  EXPECT_EQ(read_config().sample_library_root, "");
}

}  // namespace
}  // namespace korval::sample_lib
