// The library scan and index load through the real dispatcher, over
// generated libraries of empty files whose names and times the test sets.
#include <sys/stat.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "config/config.h"
#include "sample_lib/sample_index_files.h"
#include "sample_lib/sample_item_line.h"
#include "sample_lib/sample_scan.h"
#include "sample_lib/sample_library_settings.h"
#include "base/utf8.h"
#include "support/deep_tree.h"
#include "support/recording_events.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace korval::sample_lib {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;
using testing::IsolatedHome;
using testing::TempDir;

class SampleScanTest : public ::testing::Test {
 protected:
  IsolatedHome home;
  TempDir lib;
  std::unique_ptr<CommandHarness> harness;

  void SetUp() override {
    CommandBindings b;
    bind_sample_lib_commands(b);
    harness = std::make_unique<CommandHarness>(std::move(b));
  }

  // An empty file (or `bytes` long) with its write time set to `mtime`.
  fs::path touch(const std::string& rel, std::int64_t mtime = 1700000000, std::size_t bytes = 0) {
    fs::path p = lib.write(rel, std::string(bytes, 'x'));
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    return p;
  }

  CommandResult scan(bool incremental = true, std::string root = {}) {
    if (root.empty()) root = lib.path().string();
    return *harness->call("index_sample_library", Json{{"root", root}, {"incremental", incremental}});
  }

  Json ok_scan(bool incremental = true) {
    auto r = scan(incremental);
    EXPECT_TRUE(r.is_ok()) << r.error();
    return r.is_ok() ? Json::parse(r.value().dump()) : Json();
  }

  Json load() {
    auto r = *harness->call("load_sample_index");
    EXPECT_TRUE(r.is_ok()) << r.error();
    return r.is_ok() ? Json::parse(r.value_text()) : Json();
  }
};

TEST_F(SampleScanTest, CountsFollowThePackGateJunkAndExtensions) {
  touch("Vol 1/Kicks/Kick A.wav");
  touch("Vol 1/Loops/Bass Loop 124 BPM Am.FLAC");
  touch("Vol 1/Drums/Top 01.wav");
  touch("Deep House Vol 1/readme.txt");
  touch("Deep House Vol 1/__MACOSX/._Kick.wav");
  touch("Deep House Vol 1/Thumbs.db");
  touch("Deep House Vol 1/Clap 2.aif");
  touch("Kick Root.wav");               // in the root: no pack
  touch("FL Studio/Kick Denied.wav");   // denied
  touch("vol 1/Kick Case.wav");         // names compare exactly
  touch("Random Pack/Kick Other.wav");  // not on the allow list

  Json m = ok_scan(false);
  EXPECT_EQ(m["counts"],
            Json({{"files_scanned", 4}, {"skipped_non_audio", 1}, {"indexed", 4}, {"unknown_type", 1}}));
  EXPECT_EQ(m["packs"], Json({"Deep House Vol 1", "Vol 1"}));
  EXPECT_EQ(m["type_stats"], Json({{"kick", 1}, {"bass", 1}, {"unknown", 1}, {"clap", 1}}));
  EXPECT_EQ(m["library_root"], lib.path().string());
  EXPECT_EQ(m["index_version"], 1);
  EXPECT_TRUE(m["generated_at"].is_string());

  Json index = load();
  EXPECT_EQ(index["manifest"], m);
  std::set<std::string> rels;
  for (const auto& item : index["items"]) rels.insert(item["relpath"].get<std::string>());
  EXPECT_EQ(rels, (std::set<std::string>{"Vol 1/Kicks/Kick A.wav", "Vol 1/Loops/Bass Loop 124 BPM Am.FLAC",
                                         "Vol 1/Drums/Top 01.wav", "Deep House Vol 1/Clap 2.aif"}));
  for (const auto& item : index["items"]) {
    if (item["relpath"] == "Vol 1/Loops/Bass Loop 124 BPM Am.FLAC") {
      EXPECT_EQ(item["ext"], "flac");
      EXPECT_EQ(item["bpm"], 124);
      EXPECT_EQ(item["mtime"], 1700000000);
    }
  }
  // The manifest file is the pretty form, the reply the compact one.
  EXPECT_EQ(testing::read_file(sample_manifest_path()).substr(0, 2), "{\n");
  EXPECT_EQ(config::read_config().sample_library_root, lib.path().string());
}

TEST_F(SampleScanTest, RefusedPackFoldersAreNeverEntered) {
  touch("Vol 2/Kick.wav");
  // A folder that cannot be listed inside a denied pack would fail a walk
  // that entered it; a symlink loop inside an allowed pack is not followed.
  fs::create_directories(lib / "编曲自用/deep/deeper");
  touch("编曲自用/deep/deeper/Kick.wav");
  fs::create_directory_symlink(lib / "Vol 2", lib / "Vol 2/loop");
  fs::path deep = "Vol 2";
  for (int i = 0; i < 10; ++i) deep /= "d" + std::to_string(i);
  touch((deep / "Snare 9.wav").string());

  Json m = ok_scan();
  EXPECT_EQ(m["counts"]["files_scanned"], 2);
  EXPECT_EQ(m["packs"], Json({"Vol 2"}));
}

TEST_F(SampleScanTest, ItemsFollowTheDirectoryWalkDepthFirst) {
  // Files before, between and after subfolders: a folder's files are listed
  // where the walk meets them, not gathered ahead of its subfolders.
  for (const char* rel : {"Vol 1/a.wav", "Vol 1/b/c.wav", "Vol 1/b/d/e.wav", "Vol 1/f.wav", "Vol 1/g/h.wav",
                          "Vol 2/i.wav", "Vol 2/j/k.wav"})
    touch(rel);
  // Packs are met in the root's own order too.
  std::vector<std::string> expected;
  for (const auto& pack : fs::directory_iterator(lib.path())) {
    if (!pack.is_directory()) continue;
    for (const auto& e : fs::recursive_directory_iterator(pack.path()))
      if (e.is_regular_file()) expected.push_back(fs::relative(e.path(), lib.path()).generic_string());
  }
  ok_scan(false);
  const Json index = load();
  std::vector<std::string> walked;
  for (const auto& item : index["items"]) walked.push_back(item["relpath"].get<std::string>());
  EXPECT_EQ(walked, expected);
}

TEST_F(SampleScanTest, EmptyLibraryStillSucceeds) {
  touch("Other/Kick.wav");
  Json m = ok_scan();
  EXPECT_EQ(m["counts"], Json({{"files_scanned", 0}}));
  EXPECT_EQ(m["packs"], Json::array());
  EXPECT_EQ(m["type_stats"], Json::object());
  EXPECT_EQ(testing::read_file(sample_items_path()), "");
  EXPECT_NE(testing::read_file(sample_manifest_path()).find("\"counts\": {\n    \"files_scanned\": 0\n  }"),
            std::string::npos);
}

TEST_F(SampleScanTest, IncrementalReusesUnchangedAndReanalysesTouched) {
  touch("Vol 1/Kick A.wav");
  touch("Vol 1/Snare B.wav");
  ok_scan(false);

  // A stored record is taken over as it is, even if analysis would differ now.
  std::string items = testing::read_file(sample_items_path());
  const std::string snare = "\"type\":\"snare\"";
  const auto at = items.find(snare);
  ASSERT_NE(at, std::string::npos);
  items.replace(at, snare.size(), "\"type\":\"perc\"");
  std::ofstream(sample_items_path(), std::ios::binary) << items;

  Json m = ok_scan(true);
  EXPECT_EQ(m["counts"]["reused_incremental"], 2);
  EXPECT_EQ(m["counts"]["indexed"], 2);
  EXPECT_EQ(m["type_stats"]["perc"], 1);

  touch("Vol 1/Snare B.wav", 1700000500);
  m = ok_scan(true);
  EXPECT_EQ(m["counts"]["reused_incremental"], 1);
  EXPECT_EQ(m["type_stats"]["snare"], 1);

  // Not incremental: the old file is ignored entirely.
  m = ok_scan(false);
  EXPECT_FALSE(m["counts"].contains("reused_incremental"));
}

TEST_F(SampleScanTest, RootIsCheckedTrimmedAndSaved) {
  struct Case {
    std::string root;
    std::string error;
  };
  const fs::path file = touch("plain.wav");
  for (const auto& c : std::vector<Case>{{" \t", "音色库路径不能为空"},
                                         {"/no/such/lib ", "目录不存在：/no/such/lib"},
                                         {file.string(), "目录不存在：" + file.string()}}) {
    auto r = scan(true, c.root);
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.error(), c.error);
  }
  touch("Vol 1/Kick.wav");
  auto r = scan(true, "  " + lib.path().string() + "  ");
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()["library_root"], lib.path().string());
  EXPECT_EQ(config::read_config().sample_library_root, lib.path().string());
}

TEST_F(SampleScanTest, LoadBeforeAnyScanAndWithoutItems) {
  auto r = *harness->call("load_sample_index");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "尚未扫描音色库");
  touch("Vol 1/Kick.wav");
  ok_scan();
  fs::remove(sample_items_path());
  r = *harness->call("load_sample_index");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "索引文件不存在，请先扫描");
}

TEST_F(SampleScanTest, FailedWritesLeaveTheOldPairWhole) {
  touch("Vol 1/Kick.wav");
  ok_scan();
  const std::string old_items = testing::read_file(sample_items_path());
  const std::string old_manifest = testing::read_file(sample_manifest_path());
  touch("Vol 1/Snare.wav");

  // A folder where the manifest goes: the items must not move ahead of it.
  fs::rename(sample_manifest_path(), sample_index_dir() / "m.keep");
  fs::create_directory(sample_manifest_path());
  auto r = scan();
  ASSERT_FALSE(r.is_ok());
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
  EXPECT_EQ(testing::read_file(sample_items_path()), old_items);
  fs::remove(sample_manifest_path());
  fs::rename(sample_index_dir() / "m.keep", sample_manifest_path());

  // A folder where the items go.
  fs::rename(sample_items_path(), sample_index_dir() / "i.keep");
  fs::create_directory(sample_items_path());
  r = scan();
  ASSERT_FALSE(r.is_ok());
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
  EXPECT_EQ(testing::read_file(sample_manifest_path()), old_manifest);
  fs::remove(sample_items_path());
  fs::rename(sample_index_dir() / "i.keep", sample_items_path());
  EXPECT_EQ(load()["items"].size(), 1u);
  // No leftovers beside the pair.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(sample_index_dir())) ++entries;
  EXPECT_EQ(entries, 2u);
}

// The manifest fails only once the new items are in place (a pipe where it
// goes): the old items are put back from the link kept of them.
TEST_F(SampleScanTest, AScanFailingAfterTheItemsAreReplacedPutsTheOldItemsBack) {
  touch("Vol 1/Kick.wav");
  ok_scan();
  const std::string old_items = testing::read_file(sample_items_path());
  touch("Vol 1/Snare.wav");
  fs::remove(sample_manifest_path());
  ASSERT_EQ(::mkfifo(sample_manifest_path().c_str(), 0600), 0);
  for (bool incremental : {false, true}) {
    auto r = scan(incremental);
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(testing::read_file(sample_items_path()), old_items) << "incremental " << incremental;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sample_index_dir())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"items.jsonl", "manifest.json"}));
  }
}

TEST_F(SampleScanTest, AFullDiskFailsTheScanAndLeavesTheOldPairWhole) {
  testing::SmallTmpfs disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  testing::EnvGuard data_home("XDG_DATA_HOME", disk.path().string());
  touch("Vol 1/Kick.wav");
  ok_scan();
  const std::string old_items = testing::read_file(sample_items_path());
  const std::string old_manifest = testing::read_file(sample_manifest_path());

  // Enough new records that the items file cannot fit in what is left.
  for (int i = 0; i < 60; ++i) touch("Vol 1/Hats/Closed Hat " + std::to_string(i) + ".wav");
  disk.fill();
  auto r = scan(false);
  ASSERT_FALSE(r.is_ok());
  EXPECT_NE(r.error().find("(os error 28)"), std::string::npos) << r.error();
  EXPECT_EQ(testing::read_file(sample_items_path()), old_items);
  EXPECT_EQ(testing::read_file(sample_manifest_path()), old_manifest);
  EXPECT_EQ(load()["items"].size(), 1u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(sample_index_dir())) ++entries;
  EXPECT_EQ(entries, 2u);
  // A scan of another root that fails keeps the settings' root: it names
  // the root of the index that stands.
  TempDir other;
  for (int i = 0; i < 60; ++i) other.write("Pack/Open Hat " + std::to_string(i) + ".wav", "");
  auto moved = scan(false, other.path().string());
  ASSERT_FALSE(moved.is_ok());
  EXPECT_EQ(config::read_config().sample_library_root, lib.path().string());
  EXPECT_EQ(load()["manifest"]["library_root"], lib.path().string());

  // Room made again: the next scan goes through.
  fs::remove(disk.path() / ".filler");
  EXPECT_EQ(ok_scan()["counts"]["indexed"], 61);
}

// Names that are no UTF-8 show U+FFFD in `relpath`, but each item keeps its
// path's bytes (relpath_raw) and an id of its own: five such files, two of
// which would read the same as text, each lead back to their own file.
TEST_F(SampleScanTest, NamesThatAreNoTextLeadBackToTheirOwnFiles) {
  const std::vector<std::string> names = {
      "Vol 1/Kick \xff.wav",      "Vol 1/Kick \xfe.wav",        "Vol 1/Snare \xc3\x28 100%.wav",
      "Vol 1/\xe9t\xe9/Clap.wav", "Vol 1/back\\slash Clap.wav",
  };
  for (std::size_t i = 0; i < names.size(); ++i) touch(names[i], 1700000000, i + 1);
  touch("Vol 1/Plain 808.wav");
  EXPECT_EQ(ok_scan(false)["counts"]["indexed"], 6);

  for (bool second_scan : {false, true}) {
    const Json items = load()["items"];
    ASSERT_EQ(items.size(), 6u);
    std::set<std::string> ids;
    std::set<std::string> reached;
    for (const auto& item : items) {
      ids.insert(item["id"].get<std::string>());
      const std::string text = item["relpath"];
      EXPECT_TRUE(is_valid_utf8(text)) << text;
      if (text == "Vol 1/Plain 808.wav") {
        EXPECT_FALSE(item.contains("relpath_raw")) << "UTF-8 names keep the form of the file";
        continue;
      }
      ASSERT_TRUE(item.contains("relpath_raw")) << text;
      auto bytes = path_bytes_of_text(item["relpath_raw"].get<std::string>());
      ASSERT_TRUE(bytes) << item["relpath_raw"];
      const fs::path file = lib.path() / *bytes;
      ASSERT_TRUE(fs::is_regular_file(file)) << item["relpath_raw"];
      // The size tells the files apart: each item names the file it was made from.
      EXPECT_EQ(fs::file_size(file), item["size"].get<std::uint64_t>()) << *bytes;
      reached.insert(*bytes);
    }
    EXPECT_EQ(ids.size(), 6u) << "each file has an id of its own";
    EXPECT_EQ(reached.size(), names.size());
    if (!second_scan) {
      // The incremental scan finds every record again by the bytes of its path.
      const Json m = ok_scan(true);
      EXPECT_EQ(m["counts"]["reused_incremental"], 6);
    }
  }
}

// A pack nested 19,000 levels deep: a recursive walk ran out of stack (with
// a raised open-file limit) or, with one folder open per level, stopped at
// the limit and dropped the deep files without a word.
TEST_F(SampleScanTest, IndexesFilesAtAnyDepth) {
  constexpr int kLevels = 19000;
  testing::RaisedFileLimit raised;
  testing::SmallTmpfs memory(256u << 20);
  const fs::path root = memory.mounted() ? memory.path() : lib.path();
  fs::create_directories(root / "Vol 1");
  ASSERT_TRUE(testing::make_deep_chain(root / "Vol 1", "d", kLevels, "Kick.wav", {1, 1500, kLevels}));

  auto r = scan(false, root.string());
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()["counts"]["indexed"], 3);
  std::vector<std::size_t> depths;
  const Json index = load();
  for (const auto& item : index["items"]) {
    const std::string rel = item["relpath"];
    depths.push_back((rel.size() - std::string("Vol 1/Kick.wav").size()) / 2);
    EXPECT_EQ(item["type"], "kick");
  }
  std::sort(depths.begin(), depths.end());
  EXPECT_EQ(depths, (std::vector<std::size_t>{1, 1500, kLevels}));
  testing::remove_deep_chain(root / "Vol 1", "d");
}

// The stored pair without the time it was written.
std::pair<std::string, Json> stored_index() {
  Json manifest = Json::parse(testing::read_file(sample_manifest_path()));
  manifest.erase("generated_at");
  return {testing::read_file(sample_items_path()), manifest};
}

TEST_F(SampleScanTest, TheNumberOfThreadsNeverChangesTheIndex) {
  // Folders of a few files between subfolders, a folder larger than one
  // batch, names that are no text, junk and files that are no audio.
  for (int f = 0; f < 12; ++f) {
    const std::string pack = f % 2 == 0 ? "Vol 1" : "Deep House Vol 1";
    for (int i = 0; i < 5; ++i)
      touch(pack + "/F" + std::to_string(f) + "/Kick " + std::to_string(i) + ".wav");
    touch(pack + "/F" + std::to_string(f) + "/Sub/Bass Loop 12" + std::to_string(f) + " BPM Am.flac");
    touch(pack + "/F" + std::to_string(f) + "/readme.txt");
  }
  for (int i = 0; i < 700; ++i) touch("Vol 2/Big/Snare " + std::to_string(i) + ".wav", 1700000000 + i);
  touch("Vol 2/Big/\xFFodd.wav");
  touch("Vol 2/Big/__MACOSX/Kick.wav");

  for (const bool incremental : {false, true}) {
    ASSERT_TRUE(scan_sample_library(lib.path().string(), incremental, 0));
    const auto alone = stored_index();
    ASSERT_TRUE(scan_sample_library(lib.path().string(), incremental, 5));
    EXPECT_EQ(stored_index(), alone) << (incremental ? "incremental" : "full");
    EXPECT_EQ(alone.second["counts"]["indexed"], 12 * 6 + 701);
    if (incremental) {
      EXPECT_EQ(alone.second["counts"]["reused_incremental"], 12 * 6 + 701);
    }
  }
  // Some records reused, some analysed again, from the same old items.
  const std::string old_items = testing::read_file(sample_items_path());
  for (int i = 0; i < 700; i += 7) touch("Vol 2/Big/Snare " + std::to_string(i) + ".wav", 1800000000);
  ASSERT_TRUE(scan_sample_library(lib.path().string(), true, 0));
  const auto alone = stored_index();
  ASSERT_TRUE(write_sample_items_text(sample_items_path(), old_items));
  ASSERT_TRUE(scan_sample_library(lib.path().string(), true, 5));
  EXPECT_EQ(stored_index(), alone);
  EXPECT_EQ(alone.second["counts"]["reused_incremental"], 12 * 6 + 701 - 100);
  EXPECT_NE(alone.first, old_items);
}

TEST_F(SampleScanTest, OfTwoStoredRecordsOfOnePathTheLaterOneIsReused) {
  // An old items.jsonl of several MiB is read in slices on several threads;
  // the record that comes later in the file still wins.
  touch("Vol 1/Kick A.wav");
  SampleItem item;
  item.relpath = "Vol 1/Kick A.wav";
  item.pack = "Vol 1";
  item.mtime = 1700000000;
  item.ext = "wav";
  item.is_loop = "one_shot";
  std::string lines;
  auto add = [&](const std::string& relpath, const std::string& type) {
    item.relpath = relpath;
    item.type = type;
    append_sample_item(lines, item);
    lines += '\n';
  };
  add("Vol 1/Kick A.wav", "first");
  for (int i = 0; i < 30000; ++i) {
    add("Vol 1/Filler " + std::to_string(i) + ".wav", "kick");
    if (i == 15000) add("Vol 1/Kick A.wav", "middle");
  }
  add("Vol 1/Kick A.wav", "last");
  ASSERT_GT(lines.size(), 4u << 20);
  ASSERT_TRUE(write_sample_items_text(sample_items_path(), lines));

  auto m = scan_sample_library(lib.path().string(), true, 3);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->counts["reused_incremental"], 1);
  EXPECT_EQ(m->type_stats, (std::map<std::string, std::uint64_t>{{"last", 1}}));
}

// A library of 10,000 files, whose previous items are read while the walk
// and the status reads go on (a batch done before they are in place is
// looked up when taken, later ones by the workers): a file touched, one
// grown with its time kept, and one removed beside one added are each
// noticed.
TEST_F(SampleScanTest, AChangedFileAmongTenThousandIsAnalysedAgain) {
  std::vector<std::string> rels;
  for (int i = 0; i < 10'000; ++i) {
    rels.push_back(std::string(i % 2 == 0 ? "Vol 1" : "Vol 2") + "/F" + std::to_string(i / 100) + "/Kick " +
                   std::to_string(i) + ".wav");
    touch(rels.back());
  }
  ASSERT_TRUE(scan_sample_library(lib.path().string(), false, 3));
  const std::string old_items = testing::read_file(sample_items_path());

  touch(rels[10], 1800000000);       // new write time
  touch(rels[5000], 1700000000, 7);  // same time, new size
  fs::remove(lib / rels[9990]);      // gone, and one added in its folder
  touch(fs::path(rels[9990]).parent_path() / "Snare new.wav");
  for (const std::size_t workers : {0u, 3u}) {
    SCOPED_TRACE(workers);
    ASSERT_TRUE(write_sample_items_text(sample_items_path(), old_items));
    auto m = scan_sample_library(lib.path().string(), true, workers);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->counts["reused_incremental"], 10'000 - 3);
    EXPECT_EQ(m->counts["indexed"], 10'000);
    const std::string incremental = testing::read_file(sample_items_path());
    ASSERT_TRUE(scan_sample_library(lib.path().string(), false, workers));
    EXPECT_TRUE(testing::read_file(sample_items_path()) == incremental);
  }
  const Json index = load();
  int found = 0;
  for (const auto& item : index["items"]) {
    if (item["relpath"] == rels[10]) found += item["mtime"] == 1800000000 ? 1 : 100;
    if (item["relpath"] == rels[5000]) found += item["size"] == 7 ? 1 : 100;
  }
  EXPECT_EQ(found, 2);
}

// The items file's bytes and its inode.
std::pair<std::string, ino_t> items_file_state() {
  struct stat st {};
  EXPECT_EQ(::stat(sample_items_path().c_str(), &st), 0);
  return {testing::read_file(sample_items_path()), st.st_ino};
}

// The relative paths of the stored items, in file order.
std::vector<std::string> stored_relpaths() {
  std::vector<std::string> out;
  std::istringstream lines(testing::read_file(sample_items_path()));
  for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line)["relpath"]);
  return out;
}

class UnchangedItemsTest : public SampleScanTest {
 protected:
  // Three packs of folders of a few files each, indexed by a full scan.
  void make_library() {
    for (const char* pack : {"Vol 1", "Vol 2", "Deep House Vol 1"})
      for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 6; ++i)
          touch(std::string(pack) + "/F" + std::to_string(f) + "/Kick " + std::to_string(i) + ".wav");
    ok_scan(false);
  }
};

TEST_F(UnchangedItemsTest, AnUnchangedLibraryKeepsItsItemsFileAndGetsANewManifest) {
  make_library();
  const auto before = items_file_state();
  const Json full_manifest = Json::parse(testing::read_file(sample_manifest_path()));
  EXPECT_FALSE(full_manifest["counts"].contains("reused_incremental"));

  for (const std::size_t workers : {0u, 3u}) {
    ASSERT_TRUE(scan_sample_library(lib.path().string(), true, workers));
    // Not written again: the same file, not merely the same bytes.
    const auto after = items_file_state();
    EXPECT_EQ(after.second, before.second) << workers << " workers";
    EXPECT_TRUE(after.first == before.first) << workers << " workers";
    const Json manifest = Json::parse(testing::read_file(sample_manifest_path()));
    EXPECT_EQ(manifest["counts"]["reused_incremental"], 72);
    EXPECT_EQ(manifest["counts"]["indexed"], 72);
  }
  // Nothing left beside the pair.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(sample_index_dir())) ++entries;
  EXPECT_EQ(entries, 2u);
  EXPECT_EQ(load()["items"].size(), 72u);
}

// One change in the middle of the walk (or at either end of it) gives the
// file a full scan gives, written anew.
TEST_F(UnchangedItemsTest, AChangeAnywhereGivesTheFileAFullScanGives) {
  struct Case {
    const char* what;
    std::function<void(const std::vector<std::string>&)> change;
  };
  const std::vector<Case> cases = {
      {"touched", [&](const auto& rels) { touch(rels[rels.size() / 2], 1800000000); }},
      {"removed", [&](const auto& rels) { fs::remove(lib / rels[rels.size() / 2]); }},
      {"added",
       [&](const auto& rels) { touch(fs::path(rels[rels.size() / 2]).parent_path() / "Snare new.wav"); }},
      {"renamed",
       [&](const auto& rels) {
         const fs::path from = lib / rels[rels.size() / 2];
         fs::rename(from, from.parent_path() / "Clap renamed.wav");
       }},
      {"last removed", [&](const auto& rels) { fs::remove(lib / rels.back()); }},
      {"first touched", [&](const auto& rels) { touch(rels.front(), 1800000000, 3); }},
      {"all removed",
       [&](const auto& rels) {
         for (const auto& rel : rels) fs::remove(lib / rel);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(lib.path());
    fs::create_directories(lib.path());
    make_library();
    const auto before = items_file_state();
    c.change(stored_relpaths());

    ASSERT_TRUE(scan_sample_library(lib.path().string(), true, 2));
    const auto incremental = items_file_state();
    EXPECT_NE(incremental.second, before.second) << "written anew";
    EXPECT_FALSE(incremental.first == before.first);
    ASSERT_TRUE(scan_sample_library(lib.path().string(), false, 2));
    EXPECT_TRUE(items_file_state().first == incremental.first);
  }
}

// A previous file whose lines are in another form than this program writes
// (escaped text, spaces, a name that is no text) is read, and the file put in
// place is the one a full scan gives.
TEST_F(UnchangedItemsTest, APreviousLineInAnotherFormStillEndsRight) {
  touch("Vol 1/Kick \xff.wav");
  make_library();
  const std::string written = testing::read_file(sample_items_path());
  struct Case {
    const char* what;
    std::function<std::string(std::string)> reform;
  };
  auto middle_line = [](const std::string& text) {
    std::size_t start = text.size() / 2;
    start = text.rfind('\n', start) + 1;
    return std::pair{start, text.find('\n', start)};
  };
  const std::vector<Case> cases = {
      {"last line unended", [](std::string text) { return text.substr(0, text.size() - 1); }},
      {"CR before a line end",
       [&](std::string text) {
         const auto [start, end] = middle_line(text);
         return text.insert(end, "\r");
       }},
      {"escaped",
       [&](std::string text) {
         const auto [start, end] = middle_line(text);
         const auto kick = text.find("Kick", start);
         EXPECT_LT(kick, end);
         return text.replace(kick, 1, "\\u004b");
       }},
      {"spaced",
       [&](std::string text) {
         const auto [start, end] = middle_line(text);
         return text.insert(start + 1, " ");
       }},
      {"raw path without its text",
       [&](std::string text) {
         const auto raw = text.find("\"relpath_raw\"");
         EXPECT_NE(raw, std::string::npos);
         const auto start = text.rfind('\n', raw) + 1;
         const Json item = Json::parse(text.substr(start, text.find('\n', raw) - start));
         Json reordered = Json::object();
         for (auto it = item.rbegin(); it != item.rend(); ++it) reordered[it.key()] = it.value();
         return text.replace(start, text.find('\n', raw) - start, reordered.dump());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reformed = c.reform(written);
    ASSERT_NE(reformed, written);
    ASSERT_TRUE(write_sample_items_text(sample_items_path(), reformed));
    auto m = scan_sample_library(lib.path().string(), true, 2);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->counts["reused_incremental"], 73);
    EXPECT_TRUE(testing::read_file(sample_items_path()) == written);
  }
}

}  // namespace
}  // namespace korval::sample_lib
