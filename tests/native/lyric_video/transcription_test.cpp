// lyric_video_run against stand-in interpreters on a private PATH and a
// scripted stand-in of the transcription script, then the real script on
// the stand-in faster_whisper module.
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <thread>

#include "../tracks/track_fixtures.h"
#include "lyric_fixture.h"
#include "lyric_video/lyric_records.h"
#include "lyric_video/transcript_reader.h"
#include "platform/process.h"
#include "support/failure_text.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace korval::testing {
namespace {

// The script's part in a run: what it prints, how it ends.
constexpr const char* kScriptedScript = R"(import json, os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
plan = json.load(open(os.path.join(here, "plan.json"), encoding="utf-8"))
with open(os.path.join(here, "argv.log"), "a", encoding="utf-8") as f:
    f.write(json.dumps(sys.argv[1:]) + "\n")
with open(os.path.join(here, "pid"), "w") as f:
    f.write(str(os.getpid()))
if plan.get("stderr_bytes"):
    sys.stderr.buffer.write(b"\xff\xfe noise " * (plan["stderr_bytes"] // 10))
    sys.stderr.flush()
sys.stdout.buffer.write(plan["stdout"].encode("utf-8"))
sys.stdout.flush()
time.sleep(plan.get("sleep", 0))
sys.exit(plan.get("exit", 0))
)";

// A stand-in interpreter: logs its arguments, answers the module probe as
// told, and runs anything else with the system's Python.
void stand_in_python(const fs::path& bin, const std::string& name, const std::string& probe) {
  // The probe text is pasted into the branch taken for -c, so it must end the script itself, as
  // "exit 1" does; otherwise control falls through to the real Python. That one is named by its
  // full path because PATH holds only the private folder, and exec keeps the process id, so the
  // pid the script records is the started process's own.
  write_script(bin / name, "echo \"${0##*/} $*\" >> '" + (bin / "calls.log").string() +
                               "'\n"
                               "if [ \"$1\" = \"-c\" ]; then " +
                               probe + "; fi\nexec /usr/bin/python3 \"$@\"");
}

// A test installs interpreters with stand_in_python, writes plan.json, calls run, then reads back
// events and logs. calls.log and argv.log grow across runs, while pid holds the latest run's.
class Transcription : public LyricFixture {
 protected:
  // Base members are built first, so bin already has its value here; with PATH reduced to that
  // folder, an interpreter can be found by name only if the test put it there.
  EnvGuard path{"PATH", bin.string()};
  fs::path song = home.dir() / "song.wav";

  // The base must run first, since it creates app/scripts; an ofstream does not create folders and
  // would fail silently.
  void SetUp() override {
    LyricFixture::SetUp();
    std::ofstream(app / "scripts" / "local_lyric_video.py") << kScriptedScript;
    std::ofstream(song) << "RIFF";
  }
  // The stream is a temporary, closed at the end of the statement, so the whole plan is on disk
  // before run starts the script. Each call replaces the plan before it.
  void plan(const Json& p) { std::ofstream(app / "scripts" / "plan.json") << p.dump(); }
  CommandResult run() { return call("lyric_video_run", {{"inputPath", song.string()}}); }
  std::vector<std::string> payloads(const std::string& event) const {
    std::vector<std::string> out;
    for (const auto& p : harness->events().payloads(event)) out.push_back(p.dump());
    return out;
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(bin / "calls.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  long script_pid() const {
    std::ifstream in(app / "scripts" / "pid");
    long pid = 0;
    in >> pid;
    return pid;
  }
};

const std::string kLine =
    R"({"line":{"text":"你好","start":1,"end":2.5,"words":[{"w":"你","start":1,"end":1.5},["好",1.5,2.5]],"x":1},)"
    R"("index":-1,"language":"zh","duration":30})";
// kLine as the event carries it: the word given as an array becomes an object too, the unknown
// member x is gone, whole numbers turn into floats and index -1 becomes 0.
const std::string kLineEvent =
    R"({"line":{"text":"你好","start":1.0,"end":2.5,"words":[{"w":"你","start":1.0,"end":1.5},)"
    R"({"w":"好","start":1.5,"end":2.5}]},"index":0,"language":"zh","duration":30.0})";
const std::string kDone = R"({"done":true,"language":"zh","duration":30,"lines":[]})";
const std::string kEmptyResult = R"({"language":"zh","duration":30.0,"lines":[]})";

// The table fixes which outcome wins: an error line or a failed exit beats a result, an error
// line's text beats the exit code's, and a clean exit without a usable result is an error of its
// own. Events sent before a failure still count and are compared too.
TEST_F(Transcription, ScriptOutputDecidesEventsAndOutcome) {
  stand_in_python(bin, "python3", "exit 0");
  struct Case {
    const char* name;
    std::string stdout_text;
    int exit = 0;
    std::string error;   // "" for success
    std::string result;  // the answer on success
    std::vector<std::string> progress;
    std::vector<std::string> lines;
    // The script repeats a nine-byte chunk a tenth as many times: 2 << 20 is 2097152, giving
    // 209715 chunks or 1887435 bytes. That is far more than a pipe holds and is written before
    // standard output, so a reader that ignored standard error would leave the script blocked
    // before its result.
    int stderr_bytes = 0;
  };
  const std::vector<Case> cases = {
      {"progress needs a message and a number",
       "{\"message\":\"载入\"}\n{\"message\":\"听写中\",\"percent\":50,\"heard\":12,\"language\":\"zh\"}\n"
       "{\"percent\":60}\n{\"message\":\"x\",\"percent\":\"70\"}\n" +
           kDone + "\n",
       0,
       "",
       kEmptyResult,
       {R"({"message":"听写中","percent":50.0,"heard":12.0,"language":"zh","duration":0.0})"},
       {}},
      {"a line with index -1 is sent as 0; a line without times is skipped",
       kLine + "\n{\"line\":{\"text\":\"没有时间\",\"words\":[]},\"index\":3}\n{\"line\":\"文字\"}\n" +
           kDone + "\n",
       0,
       "",
       kEmptyResult,
       {},
       {kLineEvent}},
      {"one line may be progress, a line and the result at once",
       R"({"message":"完成","percent":100,"done":true,"language":"en","duration":2,"lines":[["hi",0,1,[]]],)"
       R"("line":["hi",0,1,[]],"index":7})"
       "\n",
       0,
       "",
       R"({"language":"en","duration":2.0,"lines":[{"text":"hi","start":0.0,"end":1.0,"words":[]}]})",
       {R"({"message":"完成","percent":100.0,"heard":0.0,"language":"en","duration":2.0})"},
       {R"({"line":{"text":"hi","start":0.0,"end":1.0,"words":[]},"index":7,"language":"en","duration":2.0})"}},
      {"an error after the result wins even with exit code 0",
       kDone + "\n{\"error\":\"显存不足\"}\n",
       0,
       "显存不足",
       "",
       {},
       {}},
      {"the last error line is the one shown",
       "{\"error\":\"一\"}\n{\"error\":\"二\"}\n{\"error\":3}\n",
       1,
       "二",
       "",
       {},
       {}},
      {"a failed exit without an error line",
       "{\"message\":\"x\"}\n",
       2,
       "听写进程退出：exit code: 2",
       "",
       {},
       {}},
      {"a failed exit outweighs a result", kDone + "\n", 2, "听写进程退出：exit code: 2", "", {}, {}},
      {"done as a string is no result",
       R"({"done":"true","language":"zh","duration":1,"lines":[]})"
       "\n",
       0,
       "没有返回歌词",
       "",
       {},
       {}},
      {"done without its members names the first missing",
       R"({"done":true,"duration":1})"
       "\n",
       0,
       "missing field `language`",
       "",
       {},
       {}},
      {"done with a line lacking words",
       R"({"done":true,"language":"zh","duration":1,"lines":[{"text":"a","start":0,"end":1}]})"
       "\n",
       0,
       "missing field `words`",
       "",
       {},
       {}},
      {"done with a mistyped duration",
       R"({"done":true,"language":"zh","duration":"1","lines":[]})"
       "\n",
       0,
       "invalid type: string \"1\", expected f64",
       "",
       {},
       {}},
      {"CRLF endings, junk lines and a last line without its end",
       "junk\r\nnot json {\r\n[1,2]\r\n\r\n" + kLine + "\r\n" + kDone,
       0,
       "",
       kEmptyResult,
       {},
       {kLineEvent}},
      {"nothing printed", "", 0, "没有返回歌词", "", {}, {}},
      {"over a megabyte on standard error is drained", kDone + "\n", 0, "", kEmptyResult, {}, {}, 2 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness starts with no recorded events, so a case can't see those of the case before.
    // Naming the base class skips rewriting the script and song, which stay in place.
    harness = nullptr;
    LyricFixture::SetUp();
    plan({{"stdout", c.stdout_text}, {"exit", c.exit}, {"stderr_bytes", c.stderr_bytes}});
    CommandResult r = run();
    EXPECT_EQ(r.is_ok() ? "" : r.error(), c.error);
    if (r.is_ok()) {
      EXPECT_EQ(r.value().dump(), c.result);
    }
    EXPECT_EQ(payloads("lyric-video-progress"), c.progress);
    EXPECT_EQ(payloads("lyric-video-line"), c.lines);
  }
}

// Two logs are compared: the script's own arguments, which must be the song and nothing more, and
// the interpreter's calls, where the import probe must come before the launch by the same
// interpreter.
TEST_F(Transcription, StartsTheScriptWithTheChosenPythonAndTheSong) {
  stand_in_python(bin, "python3", "exit 0");
  plan({{"stdout", kDone + "\n"}});
  ASSERT_TRUE(run().is_ok());
  std::ifstream argv_log(app / "scripts" / "argv.log");
  std::string logged;
  std::getline(argv_log, logged);
  EXPECT_EQ(Json::parse(logged), Json::array({song.string()}));
  EXPECT_EQ(calls(),
            (std::vector<std::string>{
                "python3 -c import faster_whisper",
                "python3 " + (app / "scripts" / "local_lyric_video.py").string() + " " + song.string()}));
}

// The first interpreter whose import succeeds ends the search, so python appears in probes only
// when python3 is absent or its probe fails.
TEST_F(Transcription, ProbesPython3ThenPythonAndTellsMissingFromUnusable) {
  struct Case {
    const char* name;
    const char* python3;  // probe behaviour, or nullptr: not installed
    const char* python;
    std::string error;
    std::vector<std::string> probes;  // the interpreters asked, in order
  };
  // Expected when at least one interpreter was found but none could import the module; the case
  // with nothing installed expects a different text, telling the user to install Python first.
  const std::string no_module =
      "没有可用的 Python，或未安装 faster-whisper。请运行：python3 -m pip install faster-whisper";
  const std::vector<Case> cases = {
      {"python3 has the module", "exit 0", "exit 0", "", {"python3"}},
      {"python3 lacks it, python has it", "exit 1", "exit 0", "", {"python3", "python"}},
      {"python3 hangs on import", "exec sleep 30", "exit 0", "", {"python3", "python"}},
      {"only python is installed", nullptr, "exit 0", "", {"python"}},
      {"neither imports the module", "exit 1", "exit 3", no_module, {"python3", "python"}},
      {"no interpreter at all",
       nullptr,
       nullptr,
       "没有可用的 Python：找不到 python3 或 python。请先安装 Python 3，再运行：python3 -m pip install "
       "faster-whisper",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin);
    harness = nullptr;
    LyricFixture::SetUp();
    // Must follow SetUp, whose new harness starts with a five-second limit.
    harness->context().settings.lyric_video.probe_limit = 400ms;
    if (c.python3) stand_in_python(bin, "python3", c.python3);
    if (c.python) stand_in_python(bin, "python", c.python);
    plan({{"stdout", kDone + "\n"}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of("lyric_video_run", {{"inputPath", song.string()}}), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    std::vector<std::string> probes;
    for (const auto& call : calls()) {
      // The launch of the script is logged too but ends with the song's path, so the suffix keeps
      // only probes. From "python3 -c import faster_whisper" the text before the first space gives
      // python3.
      if (call.ends_with("-c import faster_whisper")) probes.push_back(call.substr(0, call.find(' ')));
    }
    EXPECT_EQ(probes, c.probes);
  }
}

// The order shows in which error comes back: with the song missing and the script present, the
// song is named; once the script is removed, the same missing song gives the script's error
// instead.
TEST_F(Transcription, ChecksTheScriptBeforeTheSong) {
  stand_in_python(bin, "python3", "exit 0");
  const std::string missing = (home.dir() / "missing.wav").string();
  EXPECT_EQ(error_of("lyric_video_run", {{"inputPath", missing}}), "音频不存在：" + missing);
  // A pipe named like a song is refused before the interpreter is looked for.
  const std::string pipe = (home.dir() / "named-pipe-song.wav").string();
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so the
  // command must refuse it without waiting.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string refused = error_of("lyric_video_run", {{"inputPath", pipe}});
  EXPECT_TRUE(refused.starts_with("无法读取音频：")) << refused;
  EXPECT_TRUE(refused.ends_with("（" + pipe + "）")) << refused;
  fs::remove(app / "scripts" / "local_lyric_video.py");
  // A script in the working folder's "scripts" folder is never a candidate.
  file("work/scripts/local_lyric_video.py", kScriptedScript);
  // The working folder belongs to the whole process, so it is put back before the next checks;
  // EXPECT, unlike ASSERT, doesn't return early and skip that.
  const fs::path cwd = fs::current_path();
  fs::current_path(home.dir() / "work");
  EXPECT_EQ(error_of("lyric_video_run", {{"inputPath", missing}}), "找不到 local_lyric_video.py");
  fs::current_path(cwd);
  // Covers the calls above: neither a probe nor a launch may happen before the script and the song
  // have been checked.
  EXPECT_TRUE(calls().empty());
  // The script is still missing here, so an argument error shows that arguments are read before
  // the script is looked for.
  EXPECT_EQ(error_of("lyric_video_run", Json::object()).rfind("invalid args `inputPath`", 0), 0u);
}

// The script sleeps 60 seconds after its output, so an answer within 40 shows that the command
// ended it rather than waited for it.
TEST_F(Transcription, ARunThatEndsEarlyEndsAndReapsTheScript) {
  stand_in_python(bin, "python3", "exit 0");
  struct Case {
    const char* name;
    std::string stdout_text;
    std::chrono::milliseconds silence;  // long enough for Python to start on a busy machine
    std::string error_start;
  };
  // The first case allows 30 seconds of silence, so its error has to come from the bad result; the
  // second prints one progress message and then exceeds its 5-second limit during the sleep.
  const std::vector<Case> cases = {
      {"an unreadable result", "{\"done\":true}\n", 30s, "missing field `language`"},
      {"a script that goes silent", "{\"message\":\"x\",\"percent\":1}\n", 5s,
       "听写进程长时间没有输出，已停止"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness->context().settings.lyric_video.silence_limit = c.silence;
    plan({{"stdout", c.stdout_text}, {"sleep", 60}});
    const auto started = std::chrono::steady_clock::now();
    const std::string error = error_of("lyric_video_run", {{"inputPath", song.string()}});
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 40s);
    // The script rewrites pid at each start, before it prints, so this is the current case's
    // process. A missing file would give 0, which the next line rejects because the last check
    // would then mean nothing.
    const long pid = script_pid();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(platform::process_running(pid));
  }
}

// A line or a word may be an object or an array in fixed order. Unknown members are ignored, but a
// missing member, a wrong type or a short array is an error.
TEST(LyricRecords, ReadLeniently) {
  struct Case {
    const char* json;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"text":"a","start":0,"end":1.5,"words":[],"extra":true})", ""},
      {R"(["a",0,1,[["w",0,1]]])", ""},
      {R"({"text":"a","start":0,"end":1})", "missing field `words`"},
      {R"({"start":0,"end":1,"words":[]})", "missing field `text`"},
      {R"(["a",0,1])", "invalid length 3, expected struct LyricLine with 4 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct LyricLine"},
      {R"({"text":"a","start":0,"end":1,"words":[{"w":"a","start":0}]})", "missing field `end`"},
      {R"({"text":"a","start":0,"end":1,"words":[3]})",
       "invalid type: integer `3`, expected struct LyricWord"},
      {R"({"text":1,"start":0,"end":1,"words":[]})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(failure_text(lyric_video::read_lyric_line(Json::parse(c.json))), c.error);
  }
}

// 0xC0000005 is above the largest int, so the cast gives -1073741819; that code is shown in its
// unsigned 32-bit hexadecimal form, while 2 stays decimal.
TEST(LyricRecords, ExitCodeText) {
  EXPECT_EQ(lyric_video::exit_code_text(2), "exit code: 2");
  EXPECT_EQ(lyric_video::exit_code_text(static_cast<int>(0xC0000005u)), "exit code: 0xc0000005");
}

// The real script on the stand-in module: the protocol as the program reads it.
class RealScript : public LyricFixture {
 protected:
  EnvGuard path{"PATH", bin.string()};
  EnvGuard module{"PYTHONPATH", (test_support() / "faster_whisper_standin").string()};
  EnvGuard log{"KORVAL_WHISPER_STANDIN_LOG", (home.dir() / "whisper.log").string()};

  void SetUp() override {
    LyricFixture::SetUp();
    // With PATH holding only bin, these links make the system's programs reachable by name; python
    // gets no link.
    for (const char* program : {"python3", "ffmpeg", "ffprobe"})
      fs::create_symlink(fs::path("/usr/bin") / program, bin / program);
    fs::copy_file(source_scripts() / "local_lyric_video.py", app / "scripts" / "local_lyric_video.py");
  }
};

TEST_F(RealScript, TranscribesASongIntoTimedLinesAndWords) {
  const fs::path song = home.dir() / "song.wav";
  make_tone(song, 8);
  CommandResult r = call("lyric_video_run", {{"inputPath", song.string()}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  const OJson& result = r.value();
  EXPECT_EQ(result["language"], "zh");
  EXPECT_NEAR(result["duration"].get<double>(), 8.0, 0.01);
  ASSERT_EQ(result["lines"].size(), 2u);
  const OJson& first = result["lines"][0];
  EXPECT_EQ(first["text"], "第一句歌词在这里");
  // The text has eight characters and each comes as a word of its own, so index 7 is the last; the
  // line must start with its first word and end with its last.
  ASSERT_EQ(first["words"].size(), 8u);
  EXPECT_EQ(first["words"][0]["w"], "第");
  EXPECT_DOUBLE_EQ(first["start"].get<double>(), first["words"][0]["start"].get<double>());
  EXPECT_DOUBLE_EQ(first["end"].get<double>(), first["words"][7]["end"].get<double>());

  // The lines arrived one by one, in order, as the final result has them.
  auto lines = harness->events().payloads("lyric-video-line");
  ASSERT_EQ(lines.size(), 2u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["index"], i);
    EXPECT_EQ(lines[i]["line"], result["lines"][i]);
  }
  auto progress = harness->events().payloads("lyric-video-progress");
  ASSERT_GE(progress.size(), 3u);
  for (std::size_t i = 1; i < progress.size(); ++i)
    EXPECT_GE(progress[i]["percent"].get<double>(), progress[i - 1]["percent"].get<double>());
  EXPECT_EQ(progress.back()["percent"], 100.0);

  // The model was asked for word times, with the default size and device.
  std::ifstream in(home.dir() / "whisper.log");
  std::string model_line, transcribe_line;
  std::getline(in, model_line);
  std::getline(in, transcribe_line);
  EXPECT_EQ(Json::parse(model_line),
            Json::parse(R"({"model":"small","device":"auto","compute_type":"default"})"));
  EXPECT_EQ(Json::parse(transcribe_line)["word_timestamps"], true);
}

TEST_F(RealScript, ASongThatIsNotAudioFailsWithTheDecodersWords) {
  const fs::path text = file("notes.mp3", "these are not sounds\n");
  const std::string error = error_of("lyric_video_run", {{"inputPath", text.string()}});
  EXPECT_EQ(error.rfind("音频读不出来：Invalid data found when processing input", 0), 0u) << error;
  EXPECT_TRUE(harness->events().payloads("lyric-video-line").empty());
}

// A first use downloads the model, which prints nothing of its own: the
// script says every few seconds that it still waits, so only a hung script
// reaches the silence limit.
TEST_F(RealScript, AModelSlowToLoadKeepsTheRunAlive) {
  EnvGuard slow{"KORVAL_WHISPER_STANDIN_LOAD_DELAY", "6"};
  EnvGuard notes{"KORVAL_LYRIC_WAIT_NOTE_SECONDS", "0.25"};
  // The 6-second load is twice this limit, so the run survives only if the notes, asked for every
  // 0.25 seconds, count as output.
  harness->context().settings.lyric_video.silence_limit = std::chrono::seconds(3);
  const fs::path song = home.dir() / "song.wav";
  make_tone(song, 3);
  CommandResult r = call("lyric_video_run", {{"inputPath", song.string()}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  int waiting = 0;
  for (const auto& p : harness->events().payloads("lyric-video-progress"))
    if (p["message"].get<std::string>().find("已等待") != std::string::npos) ++waiting;
  EXPECT_GT(waiting, 2);
}

// The waiting note tells the user the script is alive, but it is no
// progress: a model whose fetch receives nothing, or whose load reads
// nothing, is ended after the model's stall limit, while a fetch or a load
// that moves on, however slowly, is left to finish; after an ended run the
// next one starts afresh.
TEST_F(RealScript, AModelLoadThatShowsNoProgressIsEndedAndTheNextRunStartsAfresh) {
  // Notes every 0.2 seconds keep output flowing well within the 2-second stall limit, so an ended
  // run shows that the notes themselves do not count as progress.
  EnvGuard notes{"KORVAL_LYRIC_WAIT_NOTE_SECONDS", "0.2"};
  harness->context().settings.lyric_video.model_stall_limit = std::chrono::seconds(2);
  const fs::path song = home.dir() / "song.wav";
  make_tone(song, 3);
  struct Case {
    const char* name;
    const char* variable;
    const char* seconds;
    bool ended;
  };
  const std::vector<Case> cases = {
      {"a load that never ends and reads nothing", "KORVAL_WHISPER_STANDIN_LOAD_DELAY", "600", true},
      {"a fetch that keeps receiving bytes for twice the limit", "KORVAL_WHISPER_STANDIN_FETCH", "4", false},
      {"a load that keeps reading for twice the limit", "KORVAL_WHISPER_STANDIN_READ", "4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard mode{c.variable, c.seconds};
    const auto started = std::chrono::steady_clock::now();
    CommandResult r = call("lyric_video_run", {{"inputPath", song.string()}});
    const auto took = std::chrono::steady_clock::now() - started;
    std::printf("%s: answered after %lld ms\n", c.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    if (!c.ended) {
      EXPECT_TRUE(r.is_ok()) << r.error();
      continue;
    }
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(
        r.error(),
        "听写模型下载或载入已有 2 秒没有任何进展（下载没有收到数据，或载入卡住），已停止；请检查网络后重试");
    // A shorter time would mean the run was ended too soon; the upper bound, far under the
    // 600-second load, shows it was ended rather than finished.
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(30));
    // The script is gone, and the next run (its model now loading) starts afresh.
    EXPECT_TRUE(processes_naming(song.string()).empty());
    EnvGuard quick{c.variable, "0"};
    CommandResult again = call("lyric_video_run", {{"inputPath", song.string()}});
    EXPECT_TRUE(again.is_ok()) << again.error();
  }
}

// The name would pass for an option if handed over as it is. The module's log shows the absolute
// path instead, which begins with a slash.
TEST_F(RealScript, ARelativeSongNamedLikeAnOptionIsTranscribed) {
  make_tone(home.dir() / "-h.wav", 3);
  const fs::path cwd = fs::current_path();
  fs::current_path(home.dir().path());
  CommandResult r = call("lyric_video_run", {{"inputPath", "-h.wav"}});
  // Restored before the ASSERT, which would return from the test and leave the process in the
  // test's home folder.
  fs::current_path(cwd);
  ASSERT_TRUE(r.is_ok()) << r.error();
  std::ifstream in(home.dir() / "whisper.log");
  std::string model_line, transcribe_line;
  std::getline(in, model_line);
  std::getline(in, transcribe_line);
  EXPECT_EQ(Json::parse(transcribe_line)["transcribe"], (home.dir().path() / "-h.wav").string());
}

TEST_F(RealScript, AMissingModuleIsTheInstallHint) {
  // Nothing creates this folder, so the import fails, provided the system's Python has no
  // faster_whisper of its own. python3 itself is present, which is why the hint is about the
  // module and not about a missing Python.
  EnvGuard no_module{"PYTHONPATH", (home.dir() / "empty").string()};
  EXPECT_EQ(error_of("lyric_video_run", {{"inputPath", file("song.wav", "RIFF").string()}}),
            "没有可用的 Python，或未安装 faster-whisper。请运行：python3 -m pip install faster-whisper");
}

}  // namespace
}  // namespace korval::testing
