// Finding the runtime and the script beside the program, the environment of
// the runtime's children, and the small shared helpers.
#include <gtest/gtest.h>

#include <fstream>

#include "stem_fixture.h"
#include "stem_sep/python_command.h"
#include "stem_sep/runtime_location.h"
#include "stem_sep/runtime_text.h"
#include "update/runtime_location.h"

namespace fs = std::filesystem;

namespace korval::testing {
namespace {

using namespace korval::stem_sep;

// The files these tests plant are empty and not executable, so the lookups have to decide by a
// path being present, not by running or reading it.
class RuntimeLocationTest : public StemFixture {
 protected:
  // Opening a stream does not create folders, so the parents come first. An existing file at the
  // path would be emptied.
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "";
  }
};

// The steps build on one another: files added earlier stay in place, so a later answer shows which
// candidate is preferred when several exist.
TEST_F(RuntimeLocationTest, RuntimeBesideTheProgramWinsOnlyWithAnInterpreter) {
  // Nothing there: the resources folder is named (the caller reports the missing interpreter).
  auto found = find_runtime_python(ctx);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->runtime_dir, app / "resources" / "stem-runtime");
  // A missing interpreter is not an error of the lookup: the folder is filled in and the
  // interpreter stays empty.
  EXPECT_FALSE(found->python);

  touch(app / "stem-runtime/python/bin/python3");
  found = find_runtime_python(ctx);
  EXPECT_EQ(found->runtime_dir, app / "stem-runtime");
  EXPECT_EQ(*found->python, app / "stem-runtime/python/bin/python3");

  // python/bin/python3 is still there, so this shows that the venv interpreter is preferred to it.
  touch(app / "stem-runtime/venv/bin/python");
  EXPECT_EQ(*find_runtime_python(ctx)->python, app / "stem-runtime/venv/bin/python");
  // The home is the folder above bin or Scripts, otherwise the interpreter's own folder:
  // x/Scripts/python and x/python3 both give x. The x paths are not created, so the answer comes
  // from the path's text.
  EXPECT_EQ(runtime_python_home(app / "stem-runtime/venv/bin/python"), app / "stem-runtime/venv");
  EXPECT_EQ(runtime_python_home(app / "x/Scripts/python"), app / "x");
  EXPECT_EQ(runtime_python_home(app / "x/python3"), app / "x");
}

TEST_F(RuntimeLocationTest, NothingIsSearchedAboveTheWorkingFolder) {
  // A planted checkout layout around the working folder must not be used.
  const fs::path planted = tmp / "planted";
  touch(planted / "scripts/local_stem_separate.py");
  touch(planted / "stem-runtime/venv/bin/python");
  fs::create_directories(planted / "deep/er");
  // The working folder belongs to the whole process. It is put back before the first ASSERT,
  // because a failing ASSERT leaves the test at once and later tests would then run inside the
  // planted folder.
  const fs::path was = fs::current_path();
  fs::current_path(planted / "deep/er");
  auto script = locate_separation_script(ctx);
  auto runtime = locate_stem_runtime(ctx);
  // Cleared after the first runtime lookup, which needs it for its fallback. Without a resource
  // folder there is nothing to name, and the lookup fails with a message.
  ctx.resource_dir.clear();
  auto no_program = locate_stem_runtime(ctx);
  fs::current_path(was);

  ASSERT_FALSE(script);
  EXPECT_EQ(script.error(), "找不到 local_stem_separate.py（请确认已随客户端打包）");
  EXPECT_EQ(*runtime, app / "resources" / "stem-runtime");
  ASSERT_FALSE(no_program);
  EXPECT_EQ(no_program.error(),
            "找不到客户端 stem-runtime 目录。请在仓库执行 scripts/prepare-stem-runtime-cpu.sh");
}

TEST_F(RuntimeLocationTest, ScriptBesideTheProgram) {
  touch(app / "scripts/local_stem_separate.py");
  EXPECT_EQ(*locate_separation_script(ctx), app / "scripts/local_stem_separate.py");
}

TEST_F(RuntimeLocationTest, InstalledMeansStampOrInterpreter) {
  // One test with the manifest update, which decides by the same function.
  EXPECT_FALSE(update::runtime_is_installed(app / "rt"));
  // An empty stamp is enough. The interpreter is tried in a second folder, rt2, so that neither
  // mark can stand in for the other.
  touch(app / "rt/RUNTIME_VERSION");
  EXPECT_TRUE(update::runtime_is_installed(app / "rt"));
  touch(app / "rt2/python/bin/python3");
  EXPECT_TRUE(update::runtime_is_installed(app / "rt2"));
}

TEST_F(RuntimeLocationTest, ChildEnvironmentPutsTheRuntimeFirst) {
  const fs::path home = app / "stem-runtime/venv";
  fs::create_directories(home / "bin");
  // The command is given just the interpreter's path, so the torch library folder expected in PATH
  // has to exist below its home before the command is built.
  fs::create_directories(home / "lib/python3.11/site-packages/torch/lib");
  // A known PATH lets the whole string be compared below, and a set PYTHONPATH gives the command
  // something to keep from the child.
  EnvGuard path("PATH", "/usr/bin:/bin");
  EnvGuard pythonpath("PYTHONPATH", "/elsewhere");

  platform::ChildSpec spec = runtime_python_command(home / "bin/python");
  add_torch_env(spec, app / "stem-runtime/torch");
  EXPECT_EQ(spec.cwd, home);
  // The runtime's three folders go before the inherited entries, so a program or library of the
  // same name in /usr/bin cannot be found first.
  EXPECT_EQ(spec.env["PATH"], home.string() + ":" + (home / "bin").string() + ":" +
                                  (home / "lib/python3.11/site-packages/torch/lib").string() +
                                  ":/usr/bin:/bin");
  EXPECT_EQ(spec.env["PYTHONUTF8"], "1");
  EXPECT_EQ(spec.env["PYTHONIOENCODING"], "utf-8");
  EXPECT_EQ(spec.env["PYTHONWARNINGS"], "ignore");
  EXPECT_EQ(spec.env["PYTHONNOUSERSITE"], "1");
  EXPECT_EQ(spec.env["PYTHONPATH"], std::nullopt);
  EXPECT_EQ(spec.env["PYTHONHOME"], std::nullopt);
  EXPECT_EQ(spec.env["TORCH_HOME"], (app / "stem-runtime/torch").string());
  EXPECT_EQ(spec.env["HF_HOME"], (app / "stem-runtime/torch/huggingface").string());
  EXPECT_EQ(spec.env["CUDA_MODULE_LOADING"], "LAZY");
}

// For tmp/a:b/venv, a PATH entry would be read as two, one ending in "a" and one being "b/venv".
TEST_F(RuntimeLocationTest, PathThatCannotBeWrittenStaysInherited) {
  // A runtime folder whose name holds ":" cannot go into PATH: PATH is left alone.
  const fs::path home = tmp / "a:b" / "venv";
  fs::create_directories(home / "bin");
  platform::ChildSpec spec = runtime_python_command(home / "bin/python");
  // Asked with count(), because operator[] would insert an empty entry for a missing key, and that
  // reads the same as the nullopt values in the test above.
  EXPECT_EQ(spec.env.count("PATH"), 0u);
  // Giving up on PATH does not drop the other settings.
  EXPECT_EQ(spec.env["PYTHONUTF8"], "1");
}

TEST(RuntimeTextTest, ValueAfterLabel) {
  struct Case {
    const char* text;
    std::vector<std::string> labels;
    const char* want;
  };
  // In the second case a bar follows the first label with no value, and the answer comes from the
  // next label. In the third, an ideographic space and a bar stand between label and value and are
  // skipped. No match gives an empty string.
  const Case cases[] = {
      {"| NVIDIA-SMI 550.54   Driver Version: 550.54   CUDA Version: 12.4 |", {"CUDA Version:"}, "12.4"},
      {"Driver Version: |   CUDA Version: 12.4", {"Driver Version:", "CUDA Version:"}, "12.4"},
      {"CUDA Version:\u3000|12.6|\n", {"CUDA Version:"}, "12.6"},
      {"nothing here", {"Driver Version:"}, ""},
      {"KMD Version: 31.0.15", {"Driver Version:", "KMD Version:"}, "31.0.15"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_after_label(c.text, c.labels), c.want) << c.text;
}

TEST_F(RuntimeLocationTest, FileSizeAndErrorText) {
  const fs::path f = tmp.write("f.bin", std::string(10, 'x'));
  EXPECT_TRUE(file_has_size(f, 10));
  EXPECT_FALSE(file_has_size(f, 9));
  // A missing file does not count as an empty one, even when the size asked for is 0.
  EXPECT_FALSE(file_has_size(tmp / "missing", 0));
  // A plain errno value and a std::error_code give text of the same form, with the number at the
  // end.
  EXPECT_EQ(io_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(std::error_code(ENOSPC, std::generic_category())),
            "No space left on device (os error 28)");
}

}  // namespace
}  // namespace korval::testing
