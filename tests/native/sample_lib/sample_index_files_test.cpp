// The two index files as other versions of the program write and read them:
// exact text of a line and of the manifest, and the reader's tolerance rules.
#include <gtest/gtest.h>

#include <fstream>

#include "sample_lib/sample_index_files.h"
#include "support/temp_dir.h"

namespace korval::sample_lib {
namespace {

using testing::IsolatedHome;
using testing::read_file;
using testing::TempDir;

// Pins down the sample index as text: one compact JSON line per item, an indented manifest, and a
// reply that joins the two. Tests mostly start from a filled item or manifest, change a few
// fields, and compare the exact text or the value read back. A single line is either accepted or
// refused, while the file reader drops refused lines and keeps the others. The expected reply is
// built from the file reader and the writers, so all of them must agree. Tests on the fixed
// manifest path create an isolated home first, because that path is derived from the data folder.
SampleItem keyed_item() {
  SampleItem item;
  item.id = "38704f70b588c753";
  item.relpath = "Pack/Bass Loops/Reese 128 BPM F#m.wav";
  item.pack = "Pack";
  item.genre = "pack";
  item.type = "bass";
  item.key_name = "F#";
  item.key_pc = 6;
  item.scale = "minor";
  item.bpm = 128;
  item.is_loop = "loop";
  item.size = 1234;
  item.mtime = 1700000000;
  item.ext = "wav";
  return item;
}

TEST(SampleItemText, LineIsCompactWithDeclaredOrderAndNulls) {
  SampleItem item = keyed_item();
  // The comparison is exact because member order, the lack of spaces and the bare integers are all
  // part of the format.
  EXPECT_EQ(
      write_sample_item(item),
      R"({"id":"38704f70b588c753","relpath":"Pack/Bass Loops/Reese 128 BPM F#m.wav","pack":"Pack","genre":"pack",)"
      R"("type":"bass","key_name":"F#","key_pc":6,"scale":"minor","bpm":128,"is_loop":"loop","size":1234,)"
      R"("mtime":1700000000,"ext":"wav"})");
  // The four optional fields are cleared to show that an absent value is written as null and its
  // member is not left out.
  item.key_name.reset();
  item.key_pc.reset();
  item.scale.reset();
  item.bpm.reset();
  // Covers escaping: the quotes gain a backslash, while the slash and the non-ASCII letters are
  // written as they are.
  item.relpath = "音色/干声 \"x\".wav";
  std::string line = write_sample_item(item);
  EXPECT_NE(line.find(R"("relpath":"音色/干声 \"x\".wav")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("key_name":null,"key_pc":null,"scale":null,"bpm":null)"), std::string::npos) << line;
  EXPECT_EQ(read_sample_item(line), item);
}

TEST(SampleItemText, ReaderAcceptsAndRefuses) {
  const std::string full = write_sample_item(keyed_item());
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  // Optional members such as key_pc and bpm may be left out, but ext may not. The array form goes
  // by position, so 12 values are too few. Numbers are held to their type: 4294967296 is 2^32 and
  // does not fit key_pc, size must be a whole number from 0 up, and mtime may be negative, as -5
  // shows.
  const std::vector<Case> cases = {
      {"round trip", full, true},
      {"key_pc missing",
       R"({"id":"1","relpath":"a/b.wav","pack":"a","genre":"","type":"unknown","key_name":null,"scale":null,)"
       R"("is_loop":"unknown","size":0,"mtime":0,"ext":"wav"})",
       true},
      {"unknown members ignored",
       R"({"x":[1,{"y":2}],"id":"1","relpath":"a","pack":"a","genre":"","type":"t","is_loop":"u","size":0,"mtime":-5,"ext":"w"})",
       true},
      {"sequence of 13 values", R"(["1","a/b.wav","a","","kick","C",0,"major",null,"one_shot",5,6,"wav"])",
       true},
      {"sequence of 12 values", R"(["1","a/b.wav","a","","kick","C",0,"major",null,"one_shot",5,6])", false},
      {"ext missing",
       R"({"id":"1","relpath":"a","pack":"a","genre":"","type":"t","is_loop":"u","size":0,"mtime":0})",
       false},
      {"empty object", "{}", false},
      {"plain text", "not json", false},
      {"member given twice",
       R"({"id":"1","id":"2","relpath":"a","pack":"a","genre":"","type":"t","is_loop":"u","size":0,"mtime":0,"ext":"w"})",
       false},
      {"size negative",
       R"({"id":"1","relpath":"a","pack":"a","genre":"","type":"t","is_loop":"u","size":-1,"mtime":0,"ext":"w"})",
       false},
      {"size as float",
       R"({"id":"1","relpath":"a","pack":"a","genre":"","type":"t","is_loop":"u","size":1.5,"mtime":0,"ext":"w"})",
       false},
      {"key_pc beyond 32 bits",
       R"({"id":"1","relpath":"a","pack":"a","genre":"","type":"t","key_pc":4294967296,"is_loop":"u","size":0,"mtime":0,"ext":"w"})",
       false},
      {"bpm as text",
       R"({"id":"1","relpath":"a","pack":"a","genre":"","type":"t","bpm":"120","is_loop":"u","size":0,"mtime":0,"ext":"w"})",
       false},
      {"trailing garbage", full + " x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_sample_item(c.text).has_value(), c.readable) << c.name;
  }
  // Picks the "key_pc missing" case by its position, so a new case must not be put before it. A
  // left-out key_pc and a null key_name both read as no value.
  auto no_key = read_sample_item(cases[1].text);
  ASSERT_TRUE(no_key);
  EXPECT_FALSE(no_key->key_pc);
  EXPECT_FALSE(no_key->key_name);
}

TEST(SampleItemsFile, SkipsBadLinesAndKeepsTheRest) {
  TempDir dir;
  SampleItem a = keyed_item();
  SampleItem b = keyed_item();
  b.id = "2";
  b.relpath = "Pack/Two.wav";
  SampleItem c = keyed_item();
  c.id = "3";
  // Eight lines that yield three items. The byte C3 opens a two-byte character and 28 cannot
  // continue it, so that line is not valid UTF-8. The second item has spaces around it and a CR
  // before its LF, all of which must be trimmed, and the last is read without a line end.
  std::string text = write_sample_item(a) + "\n" + "{}\n" + "plain text\n" + "\n" + "   \t\n" +
                     "bad \xC3\x28 utf8\n" + "  " + write_sample_item(b) + "  \r\n" +
                     write_sample_item(c);  // last line without LF
  auto path = dir.write("items.jsonl", text);
  auto items = read_sample_items_file(path);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0], a);
  EXPECT_EQ((*items)[1], b);
  EXPECT_EQ((*items)[2], c);
  // A file that is not there gives no value, so a caller can tell it from an index without items.
  EXPECT_FALSE(read_sample_items_file(dir / "missing.jsonl"));
}

TEST(SampleIndexReply, ItemsOfEveryLineFormInFileOrder) {
  // The reply is made in the buffer the file is read into while every line
  // is in the written form, else written beside it; both give the items the
  // file reader gives, each in the written form, between commas.
  TempDir dir;
  SampleItem a = keyed_item();
  SampleItem b = keyed_item();
  b.id = "2";
  b.relpath = "Pack/Two.wav";
  SampleItem c = keyed_item();
  c.id = "3";
  // Cleared to match the null in ninth place of the array line below, so both tails describe this
  // same item.
  c.bpm.reset();
  IndexManifest manifest;
  manifest.library_root = "/lib";
  manifest.counts = {{"files_scanned", 3}};
  // Skipped lines stand before the first item and between the two, so a comma added per line
  // rather than per item would show up in the reply.
  const std::string written = "\n{}\n" + write_sample_item(a) + "\r\n" + "plain text\n" + "   \t\n" +
                              "bad \xC3\x28 utf8\n" + "  " + write_sample_item(b) + "  \n";
  // The sequence form is read in full and written again, longer than it was.
  const std::string sequence =
      R"(["3","Pack/Bass Loops/Reese 128 BPM F#m.wav","Pack","pack","bass","F#",6,"minor",null,"loop",1234,1700000000,"wav"])";
  // The first tail leaves every item in the written form. The second puts an array line last,
  // after two items have already been handled, so the change of form comes partway through the
  // file.
  for (const std::string& tail : {write_sample_item(c), sequence}) {
    auto path = dir.write("items.jsonl", written + tail);
    auto items = read_sample_items_file(path);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ((*items)[2], c);
    // Built from the items read back, with a comma before each one except the first.
    std::string expected = "{\"manifest\":" + write_index_manifest(manifest) + ",\"items\":[";
    for (std::size_t i = 0; i < items->size(); ++i)
      expected += (i > 0 ? "," : "") + write_sample_item((*items)[i]);
    expected += "]}";
    auto reply = sample_index_reply_text(manifest, path);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, expected) << tail;
  }
  // An empty file is an index without items and still gives a whole reply with empty brackets;
  // only a missing file is an error.
  auto empty = sample_index_reply_text(manifest, dir.write("empty.jsonl", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "{\"manifest\":" + write_index_manifest(manifest) + ",\"items\":[]}");
  EXPECT_FALSE(sample_index_reply_text(manifest, dir / "missing.jsonl"));
}

TEST(SampleItemsFile, WrittenWholeWithLfEndsAndReplacedAtomically) {
  TempDir dir;
  // The idx folder does not exist yet, so the writer has to create it.
  auto path = dir / "idx" / "items.jsonl";
  SampleItem a = keyed_item();
  // The same item is given twice and must be written twice: the writer does not merge duplicates,
  // and the last line ends in LF too.
  ASSERT_TRUE(write_sample_items_file(path, {a, a}));
  EXPECT_EQ(read_file(path), write_sample_item(a) + "\n" + write_sample_item(a) + "\n");
  // An empty list leaves a file of zero bytes, not a lone LF, and nothing of the earlier lines.
  ASSERT_TRUE(write_sample_items_file(path, {}));
  EXPECT_EQ(read_file(path), "");
  // Only the index file itself remains: the temporary name was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "idx"), {}), 1);
}

IndexManifest sample_manifest() {
  // index_version is not set here, so the 1 in the expected texts is the type's own default.
  IndexManifest m;
  m.library_root = "/home/u/音色库";
  m.generated_at = "1700000000";
  m.counts = {{"files_scanned", 3}, {"indexed", 2}};
  m.packs = {"A", "B"};
  m.type_stats = {{"kick", 1}, {"unknown", 1}};
  return m;
}

TEST(IndexManifestText, PrettyAndCompactForms) {
  IndexManifest m = sample_manifest();
  // Two spaces per level, and no line end after the closing brace.
  EXPECT_EQ(index_manifest_file_text(m),
            "{\n"
            "  \"index_version\": 1,\n"
            "  \"library_root\": \"/home/u/音色库\",\n"
            "  \"generated_at\": \"1700000000\",\n"
            "  \"counts\": {\n"
            "    \"files_scanned\": 3,\n"
            "    \"indexed\": 2\n"
            "  },\n"
            "  \"packs\": [\n"
            "    \"A\",\n"
            "    \"B\"\n"
            "  ],\n"
            "  \"type_stats\": {\n"
            "    \"kick\": 1,\n"
            "    \"unknown\": 1\n"
            "  }\n"
            "}");
  IndexManifest empty;
  empty.library_root = "r";
  empty.generated_at = "0";
  std::string pretty = index_manifest_file_text(empty);
  // Empty containers stay on one line even in the indented form.
  EXPECT_NE(pretty.find("\"counts\": {},"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("\"packs\": [],"), std::string::npos) << pretty;
  EXPECT_EQ(
      write_index_manifest(empty),
      R"({"index_version":1,"library_root":"r","generated_at":"0","counts":{},"packs":[],"type_stats":{}})");
}

TEST(IndexManifestFile, ReadBackOrAbsent) {
  IsolatedHome home;
  EXPECT_FALSE(read_index_manifest());
  IndexManifest m = sample_manifest();
  // Nothing has made the index folder before this, so the writer must. The cases below depend on
  // it, because the plain stream they write with creates no folders.
  ASSERT_TRUE(write_index_manifest_file(sample_manifest_path(), m));
  EXPECT_EQ(read_index_manifest(), m);

  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  // The manifest is read whole or not at all: one bad member refuses it, where the items file
  // would lose just a line. The array form takes the six values in declared order, and
  // generated_at must be text even though it holds digits.
  const std::vector<Case> cases = {
      {"leading white space", "\n  " + write_index_manifest(m), true},
      {"sequence form", R"([1,"r","5",{},[],{}])", true},
      {"generated_at as number",
       R"({"index_version":1,"library_root":"r","generated_at":5,"counts":{},"packs":[],"type_stats":{}})",
       false},
      {"type_stats missing",
       R"({"index_version":1,"library_root":"r","generated_at":"5","counts":{},"packs":[]})", false},
      {"repeated member",
       R"({"index_version":1,"index_version":1,"library_root":"r","generated_at":"5","counts":{},"packs":[],"type_stats":{}})",
       false},
      {"count negative",
       R"({"index_version":1,"library_root":"r","generated_at":"5","counts":{"a":-1},"packs":[],"type_stats":{}})",
       false},
      {"not UTF-8", "{\"index_version\":1,\"library_root\":\"\xFF\"}", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    // Truncating removes the previous case's text, and the unnamed stream closes at the end of the
    // statement, before the manifest is read.
    std::ofstream(sample_manifest_path(), std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(read_index_manifest().has_value(), c.readable) << c.name;
  }
}

TEST(SampleIndexPaths, LiveInTheLocalDataFolder) {
  IsolatedHome home;
  EXPECT_EQ(sample_index_dir(), home.data_home() / "KORVAL" / "sample-index");
  EXPECT_EQ(sample_items_path().filename(), "items.jsonl");
  EXPECT_EQ(sample_manifest_path().filename(), "manifest.json");
  // Checked after the path calls above, to show that asking for a path does not create the folder.
  EXPECT_FALSE(std::filesystem::exists(sample_index_dir()));
}

}  // namespace
}  // namespace korval::sample_lib
