// Opening with the default application through GIO, on a desktop of the
// test's own: a folder, a MIDI file and a web link reach the registered
// handler as they are; what has no handler, or does not exist, gives a
// Chinese cause and starts nothing.
#include <gtest/gtest.h>

#include "platform/default_app.h"
#include "support/private_desktop.h"
#include "support/temp_dir.h"

namespace korval::platform {
namespace {

using korval::testing::PrivateDesktop;
using korval::testing::TempDir;

PrivateDesktop& desktop() {
  return PrivateDesktop::with({"inode/directory", "audio/midi", "x-scheme-handler/https"});
}

TEST(OpenWithDefaultApp, HandsFoldersFilesAndLinksToTheirHandler) {
  auto& d = desktop();
  TempDir dir;
  const auto folder = dir / "导出 stems";
  std::filesystem::create_directories(folder);
  const auto midi = dir.write("bass line.mid", std::string("MThd\0\0\0\6\0\0\0\1\1\xe0", 14));
  const std::string link = "https://example.com/a?b=1";
  for (const std::string& target : {folder.string(), midi.string(), link}) {
    auto opened = open_with_default_app(target);
    ASSERT_TRUE(opened.has_value()) << target << ": " << opened.error();
    EXPECT_EQ(d.take_opened(), target + "\n");
  }
}

TEST(OpenWithDefaultApp, GivesAChineseCauseAndStartsNothing) {
  auto& d = desktop();
  TempDir dir;
  const std::string unhandled =
      dir.write("data.korval-none", std::string("\x01\x02\x03\x00\xff", 5)).string();
  const std::pair<std::string, std::string> cases[] = {
      {unhandled, "没有可以打开它的程序"},
      {"korval-none:thing", "没有可以打开它的程序"},
      {(dir / "gone" / "x.mid").string(), "它不存在"},
      {"", "它不存在"},
  };
  for (const auto& [target, cause] : cases) {
    auto opened = open_with_default_app(target);
    ASSERT_FALSE(opened.has_value()) << target;
    EXPECT_EQ(opened.error(), cause) << target;
  }
  EXPECT_TRUE(d.nothing_opened());
}

}  // namespace
}  // namespace korval::platform
