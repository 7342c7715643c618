// apply_file_update against the fake studio server and temporary install
// folders: every failure of the run in its order, "unchanged", and the task
// handed to the helper.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "update/apply_spec.h"
#include "update/sha256.h"
#include "update/update_progress.h"
#include "platform/process.h"
#include "update_fixture.h"
#include "support/test_paths.h"

namespace korval::update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::UpdateFixture;

class FileUpdateTest : public UpdateFixture {
 protected:
  TempDir install;
  // Built from install, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  fs::path program = install / "korval-tonvera";

  void SetUp() override {
    UpdateFixture::SetUp();
    // The known content lets a test list the program as unchanged by giving the hash of "old
    // program".
    install.write("korval-tonvera", "old program");
    set_hooks({.program = program, .helper = "/opt/korval/korval-update"});
  }

  // The command runs inside this test process, so the process id in the folder's name is the
  // test's own.
  fs::path work_dir() const {
    return home.dir() / "tmp" / ("korval-studio-update-" + std::to_string(::getpid()));
  }

  std::string manifest_url(const std::vector<fake::ReleaseFile>& files,
                           const std::optional<fake::ReleaseRuntime>& runtime = std::nullopt) {
    return with_state(
        [&](fake::FakeState& s) { return fake::put_update_manifest(s, "rel", files, runtime); });
  }
  std::string raw_manifest(const std::string& text) {
    // The text is served as it stands, so a manifest may be broken or oversized. The path is the
    // same on each call, and a later manifest takes the place of the earlier one.
    return with_state(
        [&](fake::FakeState& s) { return fake::put_update_download(s, "raw/manifest.json", text); });
  }
  void serve_file(const std::string& path, const std::string& data) {
    // Files are looked up in a "files" folder beside the manifest, so this path belongs to
    // raw_manifest.
    with_state([&](fake::FakeState& s) { return fake::put_update_download(s, "raw/files/" + path, data); });
  }

  CommandResult apply(const std::string& url) { return call("apply_file_update", {{"manifestUrl", url}}); }

  // Every file of the install folder with its content.
  std::map<std::string, std::string> snapshot() const {
    // Keys are relative to the install folder, and a map compares both names and contents, so an
    // added, removed or rewritten file shows up as a difference.
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(install.path())) {
      if (e.is_regular_file())
        out[e.path().lexically_relative(install.path()).string()] = read_file(e.path());
    }
    return out;
  }

  ApplySpec task() const {
    auto spec = parse_apply_spec(read_file(work_dir() / "apply.json"));
    // The test goes on after a failed expectation, so the caller gets an empty ApplySpec and its
    // own checks fail on that.
    EXPECT_TRUE(spec) << spec.error();
    return spec.value_or(ApplySpec{});
  }
};

std::string entry(const std::string& path, const std::string& sha,
                  std::optional<std::uint64_t> size = std::nullopt) {
  // Going through Json escapes the backslashes in paths such as "C:\x", which keeps the manifest
  // text valid.
  Json e = {{"path", path}, {"sha256", sha}};
  if (size) e["size"] = *size;
  return e.dump();
}

TEST_F(FileUpdateTest, FailuresInTheOrderOfTheRun) {
  const std::string good_sha = fake::sha256_hex("content");
  serve_file("a.txt", "content");
  // Taken once before the loop: no case may change the folder, so the same snapshot serves for the
  // whole table.
  const auto before = snapshot();
  struct Case {
    std::string name;
    std::string manifest;  // served as raw/manifest.json unless url is set
    std::string error;
    std::string url = "";
  };
  // The rows move from the address through fetching, parsing and path checks to the downloaded
  // content. Paths are reported with backslashes turned into slashes, but a missing hash quotes
  // the path as listed. "content" has 7 bytes, so a declared size of 8 is already wrong. In the
  // last two rows a.txt has its right hash, so the runtime address is what fails. Plain http is
  // refused for example.com though the fake server's own address is accepted.
  const std::vector<Case> cases = {
      {"blank address", "", "没有文件清单地址", "  \t "},
      {"insecure address", "", "清单地址无效", "http://example.com/manifest.json"},
      {"missing manifest", "", "清单不存在：HTTP 404", server.url() + "/downloads/none/manifest.json"},
      {"one byte over 2 MiB", std::string(2 * 1024 * 1024 + 1, ' '), "清单过大"},
      {"no files", R"({"runtime_version":""})", "清单无法解析：missing field `files`"},
      {"repeated member", R"({"files":[],"files":[]})", "清单无法解析：duplicate field `files`"},
      {"empty files", R"({"files":[]})", "文件清单是空的"},
      {"absolute path", "{\"files\":[" + entry("/etc/passwd", good_sha) + "]}", "清单路径无效：/etc/passwd"},
      {"drive path", "{\"files\":[" + entry("C:\\x", good_sha) + "]}", "清单路径无效：C:/x"},
      {"parent segment", "{\"files\":[" + entry("a/../../b", good_sha) + "]}", "清单路径无效：a/../../b"},
      {"trailing slash", "{\"files\":[" + entry("a/", good_sha) + "]}", "清单路径无效：a/"},
      {"double slash", "{\"files\":[" + entry("a//b", good_sha) + "]}", "清单路径无效：a//b"},
      {"blank path", "{\"files\":[" + entry("  ", good_sha) + "]}", "清单路径无效："},
      {"listed twice", "{\"files\":[" + entry("a.txt", good_sha) + "," + entry("a.txt", good_sha) + "]}",
       "清单路径重复：a.txt"},
      {"missing hash", "{\"files\":[" + entry(" x\\y ", "  ") + "]}", "清单缺少哈希： x\\y "},
      {"newer runtime without archive",
       "{\"files\":[" + entry("a.txt", good_sha) + "],\"runtime_version\":\"2\"}",
       "运行时有新版本，清单里没有运行时地址或校验"},
      {"short file", "{\"files\":[" + entry("a.txt", good_sha, 8) + "]}",
       "文件大小不符：" + server.url() + "/downloads/raw/files/a.txt"},
      {"huge size", "{\"files\":[" + entry("a.txt", good_sha, UINT64_MAX) + "]}",
       "文件大小不符：" + server.url() + "/downloads/raw/files/a.txt"},
      {"wrong hash", "{\"files\":[" + entry("a.txt", fake::sha256_hex("other")) + "]}",
       "文件校验失败：" + server.url() + "/downloads/raw/files/a.txt"},
      {"runtime address not http",
       "{\"files\":[" + entry("a.txt", good_sha) +
           R"(],"runtime_version":"2","runtime_url":"file:///etc/passwd","runtime_sha256":"ab"})",
       "文件地址无效：file:///etc/passwd"},
      {"runtime over plain http elsewhere",
       "{\"files\":[" + entry("a.txt", good_sha) +
           R"(],"runtime_version":"2","runtime_url":"http://example.com/rt.zip","runtime_sha256":"ab"})",
       "文件地址无效：http://example.com/rt.zip"},
  };
  for (const auto& c : cases) {
    // The blank address is made of white space and not empty, so it reaches the command instead of
    // being replaced by a served manifest.
    std::string url = c.url.empty() ? raw_manifest(c.manifest) : c.url;
    auto r = apply(url);
    ASSERT_FALSE(r.is_ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name << ": the install folder is never written";
  }
  // Checked after the loop, so this covers all the rows: a failed run starts no helper and does
  // not ask the program to exit.
  EXPECT_TRUE(launches->all().empty());
  EXPECT_TRUE(exits.empty());
  // The blank and the insecure address never reached the network.
  EXPECT_TRUE(server.requests_to("/manifest.json").empty());
}

TEST_F(FileUpdateTest, ManifestOfExactlyTwoMebibytesWithByteOrderMarkIsRead) {
  std::string text =
      "\xEF\xBB\xBF{\"files\":[" + entry("korval-tonvera", fake::sha256_hex("old program")) + "]}";
  // Trailing spaces keep the JSON valid, and the three bytes of the byte-order mark count towards
  // the size. Together with the row that is one byte over, this pins the limit at exactly
  // 2,097,152 bytes.
  text += std::string(2 * 1024 * 1024 - text.size(), ' ');
  ASSERT_EQ(text.size(), 2u * 1024 * 1024);
  auto r = apply(raw_manifest(text));
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), "unchanged");
}

TEST_F(FileUpdateTest, NothingDifferentIsUnchangedWithoutTraces) {
  install.write("lib/x.so", "x");
  install.write("stem-runtime/RUNTIME_VERSION", "3\n");
  // The stamp "3\n" and the version " 3 " are equal once trimmed, so no runtime address is needed.
  // The path with a backslash has to find the installed lib/x.so.
  auto r =
      apply(raw_manifest(R"({"files":[)" + entry("korval-tonvera", fake::sha256_hex("old program")) + "," +
                         entry("lib\\x.so", fake::sha256_hex("x")) + R"(],"runtime_version":" 3 "})"));
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), "unchanged");
  // No progress event and no work folder show that the comparison ends the run before anything is
  // downloaded.
  EXPECT_TRUE(progress().empty());
  EXPECT_FALSE(fs::exists(work_dir()));
  EXPECT_TRUE(launches->all().empty());
  EXPECT_TRUE(exits.empty());
}

TEST_F(FileUpdateTest, ChangedFilesAreDownloadedAndHandedToTheHelper) {
  install.write("a.dll", "old a");
  install.write("b.exe", "old b");
  // Three files differ from the installed ones, two are missing there, and same.txt matches. b.exe
  // stands early in the list so that moving programs to the end is visible.
  const std::vector<fake::ReleaseFile> files = {{"a.dll", "new a"},
                                                {"b.exe", "new b"},
                                                {"korval-tonvera", "new program"},
                                                {"c.json", std::string(200 * 1024, 'c')},
                                                {"my dir/音.txt", "spaced"},
                                                {"same.txt", "same"}};
  install.write("same.txt", "same");
  auto r = apply(manifest_url(files));
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), "applied");
  // The program asks to exit once, with code 0, after the helper has been started.
  EXPECT_EQ(exits, std::vector<int>{0});

  const fs::path work = work_dir();
  auto argv = launches->all();
  ASSERT_EQ(argv.size(), 1u);
  // The helper gets the task file, the program to start again and the id of the process to wait
  // for.
  EXPECT_EQ(argv[0], (std::vector<std::string>{"/opt/korval/korval-update", (work / "apply.json").string(),
                                               program.string(), std::to_string(::getpid())}));
  struct stat st {};
  ASSERT_EQ(::stat(work.c_str(), &st), 0);
  // The mask drops the file type bits. Just the owner may enter the folder that holds the
  // downloaded files and the task.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ApplySpec spec = task();
  EXPECT_EQ(spec.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(spec.exe, program.string());
  std::vector<std::string> order;
  for (const auto& f : spec.files) {
    order.push_back(fs::path(f.dest).lexically_relative(install.path()).string());
    // The work folder mirrors the install folder, so both paths share the same relative part,
    // subfolders included.
    EXPECT_EQ(fs::path(f.src), work / fs::path(f.dest).lexically_relative(install.path()));
    EXPECT_EQ(sha256_file_hex(f.src), f.sha256);
  }
  // Unchanged files are left out; programs come last, in manifest order.
  EXPECT_EQ(order, (std::vector<std::string>{"a.dll", "c.json", "my dir/音.txt", "b.exe", "korval-tonvera"}));
  EXPECT_EQ(read_file(work / "my dir/音.txt"), "spaced");
  EXPECT_EQ(spec.runtime_zip, "");
  EXPECT_EQ(spec.runtime_stamp, "");
  // A search backwards from position 0 can match at the very start alone, so the result 0 means
  // the file begins with the byte-order mark and then the pid.
  EXPECT_EQ(read_file(work / "apply.json").rfind("\xEF\xBB\xBF{\"pid\":", 0), 0u);
  EXPECT_EQ(read_file(install / "a.dll"), "old a") << "only the helper replaces installed files";

  auto events = progress();
  ASSERT_GE(events.size(), 3u);
  std::uint64_t total = 0;
  // Just the files to be fetched count: 5 + 5 + 11 + 204,800 + 6 = 204,827 bytes. The first event
  // must already state this total.
  for (const auto& f : files) total += f.path == "same.txt" ? 0 : f.data.size();
  EXPECT_EQ(events.front().dump(), update_progress_json(0, total).dump());
  std::uint64_t last = 0;
  for (const auto& e : events) {
    // The count may stand still between two events but must not fall, and it has to end exactly at
    // the total.
    EXPECT_GE(e["downloaded"].get<std::uint64_t>(), last);
    EXPECT_LE(e["percent"].get<double>(), 100.0);
    last = e["downloaded"];
  }
  EXPECT_EQ(last, total);
}

TEST_F(FileUpdateTest, RuntimeArchiveRidesAlongWhenTheStampIsOld) {
  install.write("stem-runtime/RUNTIME_VERSION", "4");
  std::string archive = "PK-not-really-a-zip";
  // The program's hash matches, so the runtime is the one difference, and that alone is enough for
  // "applied" with an empty file list. The version " 5 " is trimmed before it reaches the task.
  auto r = apply(manifest_url({{"korval-tonvera", "old program"}}, fake::ReleaseRuntime{" 5 ", archive}));
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), "applied");
  ApplySpec spec = task();
  EXPECT_TRUE(spec.files.empty());
  EXPECT_EQ(spec.runtime_zip, (work_dir() / "stem-runtime.zip").string());
  EXPECT_EQ(read_file(spec.runtime_zip), archive);
  EXPECT_EQ(spec.runtime_dest, (install / "stem-runtime").string());
  EXPECT_EQ(spec.runtime_stamp, (install / "stem-runtime" / "RUNTIME_VERSION").string());
  EXPECT_EQ(spec.runtime_version, "5");
  EXPECT_EQ(spec.runtime_sha256, fake::sha256_hex(archive));
  // Without a declared size the archive's length joins the total as it arrives.
  auto events = progress();
  // The first total is 1 and not 0, since no size is known yet. The last event counts the 19 bytes
  // of the archive, and the percentage still has to stay within 100.
  EXPECT_EQ(events.front()["total"], 1u);
  EXPECT_EQ(events.back()["downloaded"], archive.size());
  EXPECT_LE(events.back()["percent"].get<double>(), 100.0);
}

TEST_F(FileUpdateTest, ResourcesPrefixFollowsTheInstalledLayout) {
  // Without a resources folder in the install, the prefix is dropped and the file belongs directly
  // in the install folder.
  auto url = manifest_url({{"resources/x.dat", "x"}});
  ASSERT_TRUE(apply(url).is_ok());
  EXPECT_EQ(task().files.at(0).dest, (install / "x.dat").string());

  // Once the folder exists, the same manifest must keep the prefix. The file still counts as
  // missing, because the first run just handed a task to the helper and installed nothing.
  fs::create_directories(install / "resources");
  ASSERT_TRUE(apply(url).is_ok());
  EXPECT_EQ(task().files.at(0).dest, (install / "resources/x.dat").string());
}

TEST_F(FileUpdateTest, HelperLaunchFailureKeepsTheProgramRunning) {
  // The launch hook now reports this text as its error. The message must carry it on, and no exit
  // may be requested, or the user would be left without a running program.
  launches->answer = "No such file or directory (os error 2)";
  auto r = apply(manifest_url({{"a.dll", "new"}}));
  EXPECT_EQ(r.error(), "无法启动更新程序（No such file or directory (os error 2)）");
  EXPECT_TRUE(exits.empty());
}

// The whole road: manifest, downloads, the real helper, the program again.
TEST_F(FileUpdateTest, HelperFinishesTheUpdateAndStartsTheProgramAgain) {
  // The marker lies outside the install folder, and the two scripts write different words, so its
  // content tells which program was started.
  const fs::path marker = home.dir() / "program-ran";
  const std::string old_program = "#!/bin/sh\necho old > '" + marker.string() + "'\n";
  const std::string new_program = "#!/bin/sh\necho new > '" + marker.string() + "'\n";
  install.write("korval-tonvera", old_program);
  // The old program is made executable here, and the check further down expects the same of the
  // file that replaces it.
  fs::permissions(program, fs::perms::owner_all);
  install.write("lib/data.txt", "old data");

  // This hook runs the real helper in place of the recorded launch used by the other tests.
  set_hooks({.launch = [](const std::vector<std::string>& argv) -> Status {
               // This test process stands for the program and does not exit,
               // so the helper is told not to wait for it.
               std::vector<std::string> quick = argv;
               for (const char* a : {"--wait-limit-ms", "0", "--settle-ms", "0"}) quick.push_back(a);
               // The call waits for the helper to end, for 60 seconds at most, so the files are
               // already replaced when apply returns and can be read straight away.
               auto r = platform::run_process(quick, {.time_limit = std::chrono::seconds(60)});
               if (!r) return r.err();
               return {};
             },
             .program = program,
             .helper = testing::update_helper_program()});
  auto r = apply(manifest_url({{"korval-tonvera", new_program}, {"lib/data.txt", "new data"}}));
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), "applied");

  EXPECT_EQ(read_file(install / "lib/data.txt"), "new data");
  EXPECT_EQ(read_file(program), new_program);
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The restarted program runs on its own, so its marker is polled for up to 500 * 10 ms, about 5
  // seconds. The shell creates the file before echo writes to it, which is why an empty marker
  // means waiting on.
  for (int i = 0; i < 500 && (!fs::exists(marker) || read_file(marker).empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_file(marker), "new\n");
  EXPECT_FALSE(fs::exists(work_dir() / "apply.log"));
}

}  // namespace
}  // namespace korval::update
