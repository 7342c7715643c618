// The footage index: its arithmetic (hash, frame plan, duration line), real
// ffmpeg on generated videos, and the failure branches through a stand-in.
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "../tracks/track_fixtures.h"
#include "lyric_fixture.h"
#include "lyric_video/footage_index.h"

namespace fs = std::filesystem;

namespace korval::testing {
namespace {

using lyric_video::decoder_threads;
using lyric_video::fnv1a64;
using lyric_video::footage_folder;
using lyric_video::parse_ffmpeg_duration;
using lyric_video::plan_frames;

TEST(FootageArithmetic, Fnv1aVectors) {
  // An empty input runs no round, so the result is the 64-bit FNV offset basis itself.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  // One byte is enough to tell FNV-1a, which xors before it multiplies, from FNV-1, which
  // multiplies first and gives another value.
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(FootageArithmetic, DecoderThreadsShareTheCores) {
  struct Case {
    unsigned cores;
    std::size_t sharing;
    unsigned threads;
  };
  // A result of 0 sets no limit and goes with nought or one file sharing. From two files on, it is
  // the whole-number share but at least 1: 8 cores for 3 files give 2, 16 for 10 give 1, and 1 for
  // 4 still gives 1.
  const std::vector<Case> cases = {
      {8, 0, 0}, {8, 1, 0}, {8, 2, 4}, {8, 3, 2}, {8, 8, 1}, {1, 1, 0}, {1, 4, 1}, {16, 10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} cores, {} files", c.cores, c.sharing));
    EXPECT_EQ(decoder_threads(c.cores, c.sharing), c.threads);
  }
}

TEST(FootageArithmetic, FramePlan) {
  struct Case {
    double duration;
    std::uint64_t count;
    double interval;
  };
  // The expected plans aim at a frame every half second, with 16 to 400 frames and at least 0.45 s
  // between them. So 8.25 s becomes 17 frames at 8.25 / 17, and 250 s would need 500, is held to
  // 400 and spreads them 0.625 s apart. For 5 s, 5 / 16 is below 0.45, so the interval is raised
  // and fewer than 16 frames really fit. Zero, negative and NaN lengths get the smallest plan.
  const std::vector<Case> cases = {
      {5, 16, 0.45},           {100, 200, 0.5},
      {1800, 400, 4.5},        {0, 16, 0.45},
      {-3, 16, 0.45},          {8.25, 17, 0.485294},
      {7.75, 16, 0.484375},    {250, 400, 0.625},
      {199.75, 400, 0.499375}, {std::numeric_limits<double>::quiet_NaN(), 16, 0.45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    auto plan = plan_frames(c.duration);
    EXPECT_EQ(plan.count, c.count);
    // The table holds 8.25 / 17 to six decimals only, so the tolerance must cover that rounding.
    EXPECT_NEAR(plan.interval, c.interval, 1e-6);
  }
}

TEST(FootageArithmetic, DurationLine) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // Hours, minutes and seconds are all required and add up: 00:01:02.50 is 60 + 2.5 = 62.5. What
  // follows the number may be a comma, a space or a line end, the first of two lines wins, and the
  // label is matched with its capital letter.
  std::vector<Case> cases = {
      {"Input #0\n  Duration: 00:01:02.50, start: 0.000000, bitrate: 9 kb/s\n", 62.5},
      {"  Duration: 01:00:00.5\n", 3600.5},
      {"Duration: 00:00:05.00 bitrate", 5.0},
      {"Duration: 00:00:01.00, x\nDuration: 00:00:09.00,", 1.0},
      {"Duration: N/A, bitrate: N/A", std::nullopt},
      {"Duration: 01:02.5,", std::nullopt},
      {"Duration: 00:00:01:02,", std::nullopt},
      {"Duration: 00:0x:01.00,", std::nullopt},
      {"Duration: ::,", std::nullopt},
      // Only ffmpeg's own form: no sign, no exponent, no "nan" or "inf",
      // which gave a negative or endless length (found by fuzzing).
      {"Duration: 00:-1:23.45,", std::nullopt},
      {"Duration: +0:00:01.00,", std::nullopt},
      {"Duration: 00:00:nan,", std::nullopt},
      {"Duration: 00:00:inf,", std::nullopt},
      {"Duration: 00:00:1e3,", std::nullopt},
      {"Duration: 00:00:.5,", std::nullopt},
      {"duration: 00:00:01.00,", std::nullopt},
      {"", std::nullopt},
  };
  // Hours of 307 digits: a length past the largest double.
  const std::string endless = "Duration: 1" + std::string(306, '0') + ":00:00.00,";
  // The hours alone, 1e306, still fit a double; times 3600 they overflow to infinity, which must
  // count as no length. The case keeps only a pointer, so `endless` has to outlive the loop below.
  cases.push_back({endless.c_str(), std::nullopt});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Exact comparison works here because each expected length, such as 62.5 or 3600.5, has an
    // exact binary form.
    EXPECT_EQ(parse_ffmpeg_duration(c.text), c.seconds);
  }
}

// Runs the real index command on files made under the test's own home. Unless a test writes its
// own script to `app / "ffmpeg"`, the clips are real encoded videos.
class FootageIndex : public LyricFixture {
 protected:
  Json index(const std::vector<std::string>& paths) {
    CommandResult r = call("index_footage", {{"paths", paths}});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(r.is_ok()) << r.error();
    return Json::parse(r.value().dump());
  }
  Json index_one(const fs::path& p) { return index({p.string()})[0]; }
  // Calling this again with the same name writes to the same path, which the test for a changed
  // file relies on.
  fs::path video(const std::string& name, double seconds, int fps = 25) {
    const fs::path out = home.dir() / "videos" / name;
    make_media(out,
               {"testsrc=size=320x240:rate=" + std::to_string(fps) + ":duration=" + std::to_string(seconds)},
               {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    return out;
  }
};

// Frame k must lie at k * interval and be named f_(k+1): with 0.45 s, f_001.jpg is at 0 and
// f_003.jpg at 0.9. The count is a range, since the number of frames ffmpeg gives at the end of a
// clip can differ by one.
void expect_frames_every(const Json& item, double interval, std::size_t at_least, std::size_t at_most) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(item["error"].is_null()) << item.dump();
  const Json& frames = item["frames"];
  EXPECT_GE(frames.size(), at_least);
  EXPECT_LE(frames.size(), at_most);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    EXPECT_NEAR(frames[k]["time"].get<double>(), static_cast<double>(k) * interval, 1e-9);
    EXPECT_LT(frames[k]["time"].get<double>(), item["duration"].get<double>() + 0.05);
    EXPECT_EQ(fs::path(frames[k]["path"].get<std::string>()).filename(), fmt::format("f_{:03}.jpg", k + 1));
  }
}

TEST_F(FootageIndex, SamplesGeneratedVideosIntoTheUsersCache) {
  const fs::path short_clip = video("short clip.mp4", 5);
  const fs::path longer = video("longer.mp4", 30, 10);
  Json items = index({short_clip.string(), longer.string()});
  ASSERT_EQ(items.size(), 2u);

  const Json& first = items[0];
  EXPECT_EQ(first["path"], short_clip.string());
  EXPECT_EQ(first["name"], "short clip.mp4");
  EXPECT_NEAR(first["duration"].get<double>(), 5.0, 0.01);
  // 16 frames asked for, one every 0.45 s: about eleven fit in five seconds.
  expect_frames_every(first, 0.45, 10, 12);
  // The folder is taken from a returned frame path and then compared with `footage_folder`, so the
  // path given to the caller and the one computed from the clip must agree.
  const fs::path folder = fs::path(first["frames"][0]["path"].get<std::string>()).parent_path();
  EXPECT_EQ(folder, footage_folder(short_clip.string()));
  EXPECT_EQ(folder.parent_path(), home.dir() / "cache" / "korval-footage");
  EXPECT_EQ(folder.filename().string().size(), 16u);
  // Thumbnails 192 pixels wide.
  const Json jpg = probe_media(first["frames"][0]["path"].get<std::string>());
  EXPECT_EQ(jpg["streams"][0]["width"], 192);
  // The 320x240 source keeps its shape: 192 * 240 / 320 = 144.
  EXPECT_EQ(jpg["streams"][0]["height"], 144);

  // Thirty seconds at one frame per half second make 60, and one missing at the end is allowed.
  expect_frames_every(items[1], 0.5, 59, 60);

  auto progress = harness->events().payloads("footage-index-progress");
  ASSERT_EQ(progress.size(), 2u);
  // Comparing the whole dump also fixes the order of the keys. The message counts files from 1,
  // while `index` counts from 0.
  EXPECT_EQ(progress[0].dump(), R"({"message":"正在看画面 1/2 · short clip.mp4","index":0,"total":2})");
  EXPECT_EQ(progress[1]["index"], 1);
}

TEST_F(FootageIndex, AFileIndexedAgainReusesItsFolderWithoutOldFrames) {
  const fs::path clip = video("clip.mp4", 3);
  // Taken before the clip is written anew below, because the folder depends on the file as it is
  // now and not on its path alone.
  const fs::path folder = footage_folder(clip.string());
  Json first = index_one(clip);
  ASSERT_TRUE(first["error"].is_null()) << first.dump();
  // Three seconds at 0.45 s give about seven frames, so a new extraction would never overwrite
  // number 99. It can only vanish if old frames are cleared first.
  std::ofstream(folder / "f_099.jpg") << "stale";
  std::ofstream(folder / "notes.txt") << "kept";
  // The clearing matches lower-case `.jpg` only, so this name must survive it.
  std::ofstream(folder / "f_098.JPG") << "not ours";
  Json again = index_one(clip);
  // Equality with the first answer also shows that the planted files are not listed as frames.
  EXPECT_EQ(again, first);
  EXPECT_FALSE(fs::exists(folder / "f_099.jpg"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_TRUE(fs::exists(folder / "f_098.JPG"));

  // A changed file gets a new folder.
  const fs::path same_name = video("clip.mp4", 2);
  EXPECT_NE(footage_folder(same_name.string()), folder);
}

TEST_F(FootageIndex, FilesThatAreNoVideoGetTheirOwnError) {
  make_tone(home.dir() / "song.wav", 2);
  const fs::path fifo = home.dir().fifo("pipe.mp4");
  // The paths fail at different points: nothing there, no length to read, a length but no picture,
  // a pipe, and a folder.
  const std::vector<std::string> paths = {
      (home.dir() / "missing.mp4").string(), file("notes.mp4", "text").string(),
      (home.dir() / "song.wav").string(), fifo.string(), home.dir().path().string() + "/"};
  Json items = index(paths);
  ASSERT_EQ(items.size(), paths.size());
  EXPECT_EQ(items[0]["error"], "找不到文件");
  EXPECT_EQ(items[1]["error"], "读不到视频时长");
  // `rfind` with position 0 can match only at the start, so this checks the prefix and leaves
  // ffmpeg's own words open.
  EXPECT_EQ(items[2]["error"].get<std::string>().rfind("抽帧失败：", 0), 0u) << items[2].dump();
  // The length read before the failed extraction is kept in the item.
  EXPECT_NEAR(items[2]["duration"].get<double>(), 2.0, 0.01);
  // Nothing ever writes to this pipe, so a run that waited for its data would hang the test
  // instead of giving an error.
  EXPECT_FALSE(items[3]["error"].is_null());
  EXPECT_EQ(items[3]["duration"], 0.0);
  // A path without a final name is named by the whole path.
  EXPECT_EQ(items[4]["name"], paths[4]);
  EXPECT_FALSE(items[4]["error"].is_null());
  for (const auto& item : items) EXPECT_TRUE(item["frames"].empty());
}

TEST_F(FootageIndex, FourHundredFilesGiveFourHundredItemsInOrder) {
  std::vector<std::string> paths;
  for (int i = 0; i < 400; ++i) paths.push_back((home.dir() / fmt::format("gone-{}.mp4", i)).string());
  // One real clip among missing files takes far longer than its neighbours, so items put down in
  // the order they finish would be out of place.
  paths[200] = video("clip.mp4", 2).string();
  Json items = index(paths);
  ASSERT_EQ(items.size(), 400u);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]["path"], paths[i]);
  EXPECT_TRUE(items[200]["error"].is_null());
  EXPECT_EQ(items[399]["error"], "找不到文件");
  // Files that fail are announced as well, one event each.
  EXPECT_EQ(harness->events().payloads("footage-index-progress").size(), 400u);
}

// Several files are worked on at once: each stand-in extraction waits until
// another has started too (one at a time, the first would wait in vain and fail).
TEST_F(FootageIndex, SeveralFilesAreWorkedOnAtOnce) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: one file at a time";
  const fs::path started = home.dir() / "started";
  fs::create_directories(started);
  write_script(app / "ffmpeg",
               "for last; do :; done\nlast=${last#file:}\ncase \"$*\" in\n"
               "*-hide_banner*) echo 'Duration: 00:00:05.00,' >&2; exit 1;;\n"
               "*-vf*) touch \"" +
                   started.string() +
                   "/$$\"\n"
                   "  for i in $(seq 600); do\n"
                   "    [ \"$(ls '" +
                   started.string() +
                   "' | wc -l)\" -ge 2 ] && { touch \"$(dirname \"$last\")/f_001.jpg\"; exit 0; }\n"
                   "    sleep 0.05\n  done\n  exit 1;;\nesac\nexit 1");
  const std::vector<std::string> paths = {file("a.mp4", "a").string(), file("b.mp4", "b").string()};
  Json items = index(paths);
  ASSERT_EQ(items.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(items[i]["path"], paths[i]);
    EXPECT_TRUE(items[i]["error"].is_null()) << items[i].dump();
    EXPECT_EQ(items[i]["frames"].size(), 1u);
  }
  auto progress = harness->events().payloads("footage-index-progress");
  ASSERT_EQ(progress.size(), 2u);
  // A set, because two files running at once may report in either order.
  std::set<int> told;
  for (const auto& p : progress) told.insert(p["index"].get<int>());
  EXPECT_EQ(told, (std::set<int>{0, 1}));
}

// The same file named twice shares one working folder: its two runs come
// one after the other, so neither clears the other's frames.
TEST_F(FootageIndex, AFileNamedTwiceIsIndexedWhole) {
  const fs::path clip = video("clip.mp4", 6);
  const fs::path other = video("other.mp4", 3);
  // The repeated clip is not next to its twin, so the two must be recognised as one file even with
  // another between them.
  Json items = index({clip.string(), other.string(), clip.string()});
  ASSERT_EQ(items.size(), 3u);
  expect_frames_every(items[0], 0.45, 12, 14);
  EXPECT_EQ(items[2], items[0]);
  // Checked after all three runs have ended: the second run of the clip must leave each listed
  // frame on disk.
  for (const auto& frame : items[0]["frames"]) EXPECT_TRUE(fs::exists(frame["path"].get<std::string>()));
  EXPECT_TRUE(items[1]["error"].is_null());
  EXPECT_EQ(harness->events().payloads("footage-index-progress").size(), 3u);
}

// ffmpeg beside the program, scripted per kind of run: the probe (-hide_banner),
// the extraction (-vf) and the one-frame fallback (-ss).
TEST_F(FootageIndex, ExtractionFallbackAndFailureBranches) {
  const fs::path clip = file("clip.mp4", "not decoded by the stand-in");
  // The probe exits 1 and its length still counts, so the exit code of a probe must not be taken
  // as a failure.
  const std::string five = "echo 'Duration: 00:00:05.00, start: 0' >&2; exit 1";
  // Builds a shell command that creates a file in the output folder. It needs `$last`, which the
  // script below sets before it branches.
  auto out = [](const std::string& name) { return "touch \"$(dirname \"$last\")/" + name + "\""; };
  std::string noise;
  // Each of these characters takes three bytes in UTF-8, so a limit counted in bytes would give a
  // different text from one counted in characters.
  for (int i = 0; i < 100; ++i) noise += "帧";
  struct Case {
    const char* name;
    std::string probe, extract, fallback;
    std::string error;  // "" for success
    double duration;
    std::size_t frames;
  };
  // When both runs fail, stderr holds "start" and 300 characters. The last 240 are 100 + 100 + 40,
  // and the 40 are cut as 40 * 3 bytes. With no length, the file is refused even though the
  // scripted extraction would exit 0.
  const std::vector<Case> cases = {
      {"extraction works", five, out("f_001.jpg") + "; " + out("f_002.jpg") + "; exit 0", "exit 9", "", 5, 2},
      {"fallback after a failed extraction, its partial frames listed too", five,
       out("f_002.jpg") + "; exit 1", out("f_001.jpg") + "; exit 0", "", 5, 2},
      {"both fail: the first run's last 240 characters", five,
       "printf 'start%s' '" + noise + noise + noise + "' >&2; exit 1", "exit 1",
       "抽帧失败：" + noise + noise + noise.substr(0, 40 * 3), 5, 0},
      {"extraction writes nothing", five, "exit 0", "exit 1", "没有抽出画面", 5, 0},
      {"no duration", "echo 'Duration: N/A' >&2; exit 1", "exit 0", "exit 0", "读不到视频时长", 0, 0},
      // Frames 0.45 s apart for half a second: the third is past its end.
      {"frames past the end are left out", "echo 'Duration: 00:00:00.50,' >&2; exit 1",
       out("f_001.jpg") + "; " + out("f_002.jpg") + "; " + out("f_003.jpg") + "; exit 0", "exit 1", "", 0.5,
       2},
      // A negative length is no length: the frames of such a file are never offered.
      {"a negative length", "echo 'Duration: 00:00:-1.00,' >&2; exit 1", out("f_001.jpg") + "; exit 0",
       "exit 1", "读不到视频时长", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clip stays the same, so all cases share one folder; removing the cache keeps the frames
    // of one case out of the next.
    fs::remove_all(home.dir() / "cache");
    // The first matching pattern wins. A call that matches none of the three ends with 7, so an
    // unexpected kind of run shows up as a failure.
    write_script(app / "ffmpeg",
                 "for last; do :; done\nlast=${last#file:}\ncase \"$*\" in\n*-hide_banner*) " + c.probe +
                     ";;\n*-vf*) " + c.extract + ";;\n*-ss*) " + c.fallback + ";;\nesac\nexit 7");
    Json item = index_one(clip);
    EXPECT_EQ(item["error"].is_null() ? "" : item["error"].get<std::string>(), c.error);
    EXPECT_EQ(item["duration"], c.duration);
    EXPECT_EQ(item["frames"].size(), c.frames);
  }
}

TEST_F(FootageIndex, ArgumentLinesAndStartFailures) {
  const fs::path clip = file("clip.mp4", "x");
  const fs::path log = home.dir() / "args.log";
  // Each run appends one line, with `|` after every argument, so spaces or empty arguments stay
  // visible. The input is logged as `held:` and its content, here "x". Both later runs exit 1,
  // which takes the index through probe, extraction and fallback.
  write_script(
      app / "ffmpeg",
      "for a; do " + kHeldInputAsContent + "printf '%s|' \"$a\" >> '" + log.string() + "'; done; echo >> '" +
          log.string() +
          "'\ncase \"$*\" in *-hide_banner*) echo 'Duration: 00:00:05.00,' >&2; exit 1;; esac\nexit 1");
  Json item = index_one(clip);
  const std::string folder = footage_folder(clip.string()).string();
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The rate is the inverse of the interval, 1 / 0.45 = 2.2222, and 16 is the frame count planned
  // for five seconds.
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "-progress|pipe:1|-nostats|-hide_banner|-i|held:x|",
          "-progress|pipe:1|-nostats|-y|-i|held:x|-vf|fps=2.2222,scale=192:-2|-q:v|5|-frames:v|16|file:" +
              folder + "/f_%03d.jpg|",
          "-progress|pipe:1|-nostats|-y|-ss|0.4|-i|held:x|-frames:v|1|-q:v|5|file:" + folder +
              "/f_001.jpg|"}));
  EXPECT_EQ(item["error"], "抽帧失败：");

  // The working folder cannot be made: the system's words, the duration kept.
  {
    // The cache path leads through a regular file, so no folder can be made below it and the
    // system answers ENOTDIR, number 20.
    EnvGuard cache_under_file{"XDG_CACHE_HOME", (file("a-file", "x") / "cache").string()};
    item = index_one(clip);
    EXPECT_EQ(item["error"], "Not a directory (os error 20)");
    EXPECT_EQ(item["duration"], 5.0);
  }
  // Without any execute bit the file is still found but cannot be started, which gives EACCES,
  // number 13. The probe is the first run, so no length is known either.
  fs::permissions(app / "ffmpeg", fs::perms::owner_read);
  item = index_one(clip);
  EXPECT_EQ(item["error"], "无法启动 ffmpeg：Permission denied (os error 13)");
  EXPECT_EQ(item["duration"], 0.0);
}

// Files indexed side by side share the cores: the first of two gets half of
// them for its decoder, the last to start ffmpeg's own choice.
TEST_F(FootageIndex, FilesSideBySideShareTheCoresForDecoding) {
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores < 2) GTEST_SKIP() << "one core: one file at a time";
  const fs::path a = file("a.mp4", "a");
  const fs::path b = file("b.mp4", "b");
  // One file per extraction: the two write at the same time.
  const fs::path logs = home.dir() / "args";
  fs::create_directories(logs);
  // Only extractions are logged, each to a file named by its process id. No newline is added, so a
  // log file is exactly one argument line.
  write_script(app / "ffmpeg",
               "for last; do :; done\nlast=${last#file:}\ncase \"$*\" in\n"
               "*-hide_banner*) echo 'Duration: 00:00:05.00,' >&2; exit 1;;\n"
               "*-vf*) for a; do " +
                   kHeldInputAsContent + "printf '%s|' \"$a\" >> '" + logs.string() +
                   "'/$$; done; touch \"$(dirname \"$last\")/f_001.jpg\"; exit 0;;\nesac\nexit 1");
  Json items = index({a.string(), b.string()});
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) EXPECT_TRUE(item["error"].is_null()) << item.dump();
  // Directory order is not fixed, so the lines are compared as a set.
  std::set<std::string> lines;
  for (const auto& entry : fs::directory_iterator(logs)) {
    std::ifstream in(entry.path());
    lines.insert(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // Each file is told by what the child read through its input.
  auto extraction = [](const fs::path& clip, const std::string& threads) {
    // ffmpeg applies options to the next file named, so `-threads` has to stand before `-i` to
    // reach the decoder.
    return "-progress|pipe:1|-nostats|-y|" + threads + "-i|held:" + read_file(clip) +
           "|-vf|fps=2.2222,scale=192:-2|-q:v|5|-frames:v|16|file:" + footage_folder(clip.string()).string() +
           "/f_%03d.jpg|";
  };
  // On 8 cores the line for `a` has `-threads|4|`; the one for `b` has no such option at all,
  // rather than a 0.
  EXPECT_EQ(lines, (std::set<std::string>{extraction(a, fmt::format("-threads|{}|", cores / 2)),
                                          extraction(b, "")}));
}

}  // namespace
}  // namespace korval::testing
