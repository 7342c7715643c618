// The environment check: the torch build, the probe and its cache, the card
// and driver through a stand-in nvidia-smi, the StemEnv record and the CPU
// readiness check.
#include <gtest/gtest.h>

#include <fstream>

#include "stem_fixture.h"
#include "stem_sep/env_check.h"
#include "stem_sep/env_probe.h"
#include "stem_sep/nvidia_info.h"
#include "stem_sep/stem_sep_commands.h"
#include "stem_sep/torch_build.h"

namespace fs = std::filesystem;

namespace korval::testing {
namespace {

using namespace korval::stem_sep;

// A program that prints what it was given and logs each start.
fs::path write_tool(const fs::path& path, const std::string& out, const std::string& err = "", int code = 0,
                    double sleep_seconds = 0) {
  // The output goes into files beside the script and not into its text, so the quotes and braces
  // of a probe's JSON need no shell escaping.
  fs::create_directories(path.parent_path());
  std::ofstream(path.string() + ".out") << out;
  std::ofstream(path.string() + ".err") << err;
  // Each start appends its first two arguments to the log. Writing the tool again at the same path
  // replaces the script and its outputs but keeps the log, so the count of starts goes on.
  std::ofstream(path) << "#!/bin/sh\necho \"$1 $2\" >>'" << path.string() << ".log'\n"
                      << (sleep_seconds > 0 ? "sleep " + std::to_string(sleep_seconds) + "\n" : "") << "cat '"
                      << path.string() << ".out'\ncat '" << path.string() << ".err' >&2\nexit " << code
                      << "\n";
  // The stream above is a temporary that closes at the end of its own statement. The script is
  // therefore complete and closed before it is run; Linux refuses to execute a file that is still
  // open for writing.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

class EnvCheckTest : public StemFixture {
 protected:
  fs::path python() const { return runtime_dir() / "venv/bin/python"; }
  fs::path site() const { return runtime_dir() / "venv/lib/python3.11/site-packages"; }
  void fake_python(const std::string& out, const std::string& err = "", int code = 0, double sleep = 0) {
    write_tool(python(), out, err, code, sleep);
    fs::create_directories(site());
  }
  // Empty folders are enough: with no usable report, ProbeOutcomes expects demucs to be true from
  // their presence alone.
  void modules_on_disk() {
    for (const char* m : {"numpy", "torch", "demucs"}) fs::create_directories(site() / m);
  }
  // Creates the torch folder first, because an ofstream does not make missing folders.
  void torch_version(const std::string& text) {
    fs::create_directories(site() / "torch");
    std::ofstream(site() / "torch/version.py") << text;
  }
  void fake_card(const std::string& versions_report) {
    // -L lists the card; without arguments the usual report.
    const fs::path smi = tmp / "bin/nvidia-smi";
    fs::create_directories(smi.parent_path());
    std::ofstream(tmp / "bin/report.txt") << versions_report;
    std::ofstream(smi)
        << "#!/bin/sh\nif [ \"$1\" = -L ]; then echo 'GPU 0: NVIDIA GeForce RTX 4090 (UUID: x)'; "
           "else cat '"
        << (tmp / "bin/report.txt").string() << "'; fi\n";
    fs::permissions(smi, fs::perms::owner_all);
    // The first path does not exist, so each use also checks that the search goes on to the next
    // one.
    ctx.settings.stem_sep.nvidia_smi = {(tmp / "bin/missing-smi").string(), smi.string()};
  }
  // One log line per start, so this counts real probes and not answers given from the cache.
  std::size_t probe_runs() const { return file_lines(python().string() + ".log").size(); }
};

TEST_F(EnvCheckTest, TorchBuildFromItsVersionFile) {
  fake_python("");
  struct Case {
    const char* file;
    const char* tag;
  };
  // A +cu124 suffix settles the build by itself. A plain 2.6.0 is decided by the cuda line, with
  // or without a type annotation, and the quoted text 'none' there counts as no CUDA. A file
  // without __version__ gives the same answer as no file.
  const Case cases[] = {
      {nullptr, "none"},
      {"__version__ = '2.6.0+cu124'\n", "cuda"},
      {"__version__ = '2.6.0+cpu'\ncuda = None\n", "cpu"},
      {"__version__ = \"2.6.0\"\ncuda = '12.4'\n", "cuda"},
      {"__version__ = '2.6.0'\ncuda: Optional[str] = '12.1'\n", "cuda"},
      {"__version__ = '1.13.0a0'\ncuda = 'none'\n", "cpu"},
      {"git_version = 'abc'\n", "none"},
  };
  for (const auto& c : cases) {
    // Without this the nullptr case, or any later one, could be answered from the folder of the
    // case before.
    fs::remove_all(site() / "torch");
    if (c.file) torch_version(c.file);
    EXPECT_EQ(torch_build_tag(python()), c.tag) << (c.file ? c.file : "no file");
  }
  torch_version("__version__ = '2.6.0+cu124'\n");
  // A version that says cu124 is not enough here: the answer changes only when libtorch_cuda.so
  // exists, and even an empty file will do.
  EXPECT_FALSE(torch_has_cuda_library(python()));
  fs::create_directories(site() / "torch/lib");
  std::ofstream(site() / "torch/lib/libtorch_cuda.so") << "";
  EXPECT_TRUE(torch_has_cuda_library(python()));
}

TEST_F(EnvCheckTest, ProbeOutcomes) {
  struct Case {
    const char* name;
    std::string out, err;
    int code;
    bool modules;
    bool demucs;
    std::string want_err;
  };
  // The report is found after a line of noise. Without one, the error text comes from standard
  // error, or from standard output if that is empty, and demucs depends on whether the modules are
  // on disk. The same fallback turns a reported false into true while the reported error is kept.
  // Members of the wrong type count as false and as no error.
  const Case cases[] = {
      {"a working runtime",
       "noise\n{\"demucs\": true, \"cuda\": false, \"backend\": \"cpu\", \"err\": \"\"}\n", "", 0, false,
       true, ""},
      {"garbage, modules on disk", "Segmentation fault?\n", "boom\n", 1, true, true, "运行时检测失败：boom"},
      {"garbage, no modules", "}{\n", "boom\n", 1, false, false, "运行时检测失败：boom"},
      {"garbage on standard output only", "half a line", "", 1, false, false, "运行时检测失败：half a line"},
      {"missing module, modules on disk", "{\"demucs\": false, \"err\": \"缺少模块: demucs\"}", "", 0, true,
       true, "缺少模块: demucs"},
      {"error only on standard error", "{\"demucs\": false, \"err\": \"\"}", "ImportError: numpy\n", 0, false,
       false, "ImportError: numpy"},
      {"odd member types", "{\"demucs\": \"yes\", \"err\": 5}", "", 0, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The interpreter's path is the same in each case, so the remembered answer of the first would
    // otherwise be returned for the rest.
    clear_env_cache();
    fs::remove_all(runtime_dir());
    fake_python(c.out, c.err, c.code);
    if (c.modules) modules_on_disk();
    EnvProbeResult r = probe_runtime_env(ctx, python());
    EXPECT_EQ(r.demucs, c.demucs);
    EXPECT_EQ(r.err, c.want_err);
    // No case writes torch/version.py, and the backend is none even for the first, whose report
    // names cpu: the reported value is not simply passed on.
    EXPECT_EQ(r.backend, "none");
  }
}

TEST_F(EnvCheckTest, HungProbeEndsAtItsLimit) {
  ctx.settings.stem_sep.probe_limit = std::chrono::milliseconds(300);
  // The report would be a good one, but it comes after 20 seconds against a limit of 0.3, so only
  // the time limit can make this fail.
  fake_python("{\"demucs\": true}", "", 0, 20);
  EnvProbeResult r = probe_runtime_env(ctx, python());
  EXPECT_FALSE(r.demucs);
  EXPECT_EQ(r.err, "运行时检测超时：0.3 秒内没有结果");
}

TEST_F(EnvCheckTest, ProbeIsRememberedForAWhile) {
  fake_python("{\"demucs\": true}");
  probe_runtime_env(ctx, python());
  probe_runtime_env(ctx, python());
  EXPECT_EQ(probe_runs(), 1u);
  clear_env_cache();
  probe_runtime_env(ctx, python());
  EXPECT_EQ(probe_runs(), 2u);
  // With a life of zero the answer kept by the call just above is already too old, so the probe
  // starts a third time.
  ctx.settings.stem_sep.probe_cache_life = std::chrono::seconds(0);
  probe_runtime_env(ctx, python());
  EXPECT_EQ(probe_runs(), 3u);
  // The probe runs isolated from the user's Python settings.
  EXPECT_EQ(file_lines(python().string() + ".log").at(0), "-I -c");
}

TEST_F(EnvCheckTest, DriverTest) {
  struct Case {
    const char* report;
    bool ok;
  };
  // Major and minor are compared as two numbers, not as text or as a decimal: 12.10 passes because
  // 10 is more than 4, and 13.0 passes although its minor is 0. A version with no minor part, one
  // with a minus sign and a report with no CUDA version at all are refused.
  const Case cases[] = {
      {"| NVIDIA-SMI 550.54  Driver Version: 550.54  CUDA Version: 12.4 |", true},
      {"Driver Version: 535.1  CUDA Version: 12.3", false},
      {"Driver Version: 570.1  CUDA Version: 13.0", true},
      {"Driver Version: 560.1  CUDA Version: 12.10", true},
      {"Driver Version: 560.1  CUDA Version: 12", false},
      {"Driver Version: 560.1  CUDA Version: -12.6", false},
      {"NVIDIA-SMI 550.54 has failed", false},
      {"KMD Version: 31.0  CUDA UMD Version: 12.4", true},
  };
  for (const auto& c : cases) {
    fake_card(c.report);
    EXPECT_EQ(driver_supports_cuda_12_4(read_nvidia_versions(ctx)), c.ok) << c.report;
  }
  EXPECT_TRUE(nvidia_gpu_present(ctx));
  // Leaves only the path that does not exist, so neither a card nor a version record can be found.
  ctx.settings.stem_sep.nvidia_smi = {(tmp / "bin/missing-smi").string()};
  EXPECT_FALSE(nvidia_gpu_present(ctx));
  EXPECT_FALSE(read_nvidia_versions(ctx));
}

TEST_F(EnvCheckTest, RecordWithoutInterpreter) {
  auto env = check_separation_env(ctx);
  ASSERT_TRUE(env);
  const std::string dir = (app / "resources/stem-runtime").string();
  // The whole record is compared as text, so a member added, dropped or renamed fails here as well
  // as a changed value. Without an interpreter python is null, yet both folder paths are still
  // filled in.
  EXPECT_EQ(
      env->dump(),
      OJson({{"python", nullptr},
             {"demucsOk", false},
             {"cuda", false},
             {"gpuHw", false},
             {"torchBackend", "none"},
             {"message", "未准备 CPU 运行时。请执行 scripts/prepare-stem-runtime-cpu.sh（写入 " + dir + "）"},
             {"runtimeDir", dir},
             {"managed", true},
             {"modelOk", false},
             {"cudaCdnBase", ctx.settings.stem_sep.runtime_site_base},
             {"driverOk", false},
             {"outputRoot", (ctx.settings.data_dir / "korval-studio" / "stem-sep").string()}})
          .dump());
}

TEST_F(EnvCheckTest, StatusSentences) {
  const std::string dir = runtime_dir().string();
  struct Case {
    const char* name;
    std::string probe_out;
    const char* torch;
    const char* card;  // nullptr: no card
    std::string message;
    bool cuda;
  };
  // The cuda flag needs both a card and a CUDA torch, and an old driver does not clear it: 12.2 is
  // below the 12.4 needed, but that shows only in the sentence. The GPU package is offered only
  // when there is a card and torch is the CPU build.
  const Case cases[] = {
      {"probe error", "{\"demucs\": false, \"err\": \"缺少模块: demucs\"}", "", nullptr,
       "CPU 未就绪：缺少模块: demucs · " + dir, false},
      {"not ready, no error", "{\"demucs\": false}", "", nullptr,
       "CPU 未就绪。目录：" + dir + "。请执行 scripts/prepare-stem-runtime-cpu.sh", false},
      {"ready, no card, CUDA torch", "{\"demucs\": true}", "__version__='2.6.0+cu124'", nullptr,
       "CPU 就绪（客户端目录）· " + dir, false},
      {"ready, card, CPU torch", "{\"demucs\": true}", "__version__='2.6.0+cpu'", "CUDA Version: 12.4",
       "CPU 就绪（客户端目录）。可「下载 GPU 包」· " + dir, false},
      {"ready, card, CUDA torch", "{\"demucs\": true}", "__version__='2.6.0+cu124'",
       "Driver Version: 550.1 CUDA Version: 12.4", "CPU+GPU 就绪 · " + dir, true},
      {"old driver", "{\"demucs\": true}", "__version__='2.6.0+cu124'",
       "Driver Version: 535.1 CUDA Version: 12.2",
       "GPU 包已装，但驱动 535.1 / CUDA 12.2，需要 550+ 驱动（CUDA 12.4）。请更新 NVIDIA 驱动 · " + dir,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_env_cache();
    fs::remove_all(runtime_dir());
    fake_python(c.probe_out);
    if (*c.torch) torch_version(c.torch);
    // An empty list means no card. It undoes the fake_card() of an earlier case, whose script is
    // still on disk.
    ctx.settings.stem_sep.nvidia_smi = {};
    if (c.card) fake_card(c.card);
    auto env = check_separation_env(ctx);
    ASSERT_TRUE(env);
    EXPECT_EQ((*env)["message"], c.message);
    EXPECT_EQ((*env)["cuda"], c.cuda);
    EXPECT_EQ((*env)["python"], python().string());
  }
}

TEST_F(EnvCheckTest, ModelOkNeedsMoreThanAMillionBytes) {
  fake_python("{\"demucs\": true}");
  fs::create_directories(torch_dir() / "hub/checkpoints");
  std::ofstream(torch_dir() / "hub/checkpoints/5c90dfd2-34c22ccb.th") << std::string(1'000'000, 'w');
  // The limit is exact: 1,000,000 bytes are too few and one more is enough. No clear_env_cache()
  // comes between the two checks, so the size of the weights must be read afresh whatever the
  // probe remembers.
  EXPECT_EQ((*check_separation_env(ctx))["modelOk"], false);
  std::ofstream(torch_dir() / "hub/checkpoints/5c90dfd2-34c22ccb.th") << std::string(1'000'001, 'w');
  EXPECT_EQ((*check_separation_env(ctx))["modelOk"], true);
}

TEST_F(EnvCheckTest, CpuReadinessClearsCudaLeftoversOnlyFromACpuTorch) {
  // Lays out the kinds of leftover that cleaning has to find: the nvidia folder, an nvidia_
  // package's dist-info folder and the CUDA library inside torch/lib. libtorch_cpu.so lies beside
  // that library as the file that must survive.
  auto leftovers = [&] {
    fs::create_directories(site() / "nvidia/cublas");
    fs::create_directories(site() / "nvidia_cudnn_cu12-9.1.dist-info");
    fs::create_directories(site() / "torch/lib");
    std::ofstream(site() / "torch/lib/libtorch_cuda.so") << "";
    std::ofstream(site() / "torch/lib/libtorch_cpu.so") << "";
  };
  struct Case {
    const char* torch;
    bool removed;
  };
  // A version file that cannot be read says nothing: nothing is deleted.
  const Case cases[] = {
      {"__version__='2.6.0+cpu'", true}, {"__version__='2.6.0+cu124'", false}, {nullptr, false}};
  for (const auto& c : cases) {
    clear_env_cache();
    fs::remove_all(runtime_dir());
    fake_python("{\"demucs\": true}");
    leftovers();
    if (c.torch) torch_version(c.torch);
    // Succeeds in all three cases, since the probe reports demucs each time; only what it deletes
    // on the way differs.
    auto ready = ensure_cpu_runtime(ctx);
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(*ready, python());
    EXPECT_EQ(fs::exists(site() / "nvidia"), !c.removed) << (c.torch ? c.torch : "none");
    EXPECT_EQ(fs::exists(site() / "nvidia_cudnn_cu12-9.1.dist-info"), !c.removed);
    EXPECT_EQ(fs::exists(site() / "torch/lib/libtorch_cuda.so"), !c.removed);
    EXPECT_TRUE(fs::exists(site() / "torch/lib/libtorch_cpu.so"));
  }
}

TEST_F(EnvCheckTest, CpuReadinessFailures) {
  auto missing = ensure_cpu_runtime(ctx);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "客户端目录缺少 CPU 运行时：" + (app / "resources/stem-runtime").string() +
                                 "\n请先执行：scripts/prepare-stem-runtime-cpu.sh");
  // The runtime now exists but its probe names a missing module, so the advice changes: the folder
  // has to be deleted before the script is run again, where the missing runtime above needed only
  // the script.
  fake_python("{\"demucs\": false, \"err\": \"缺少模块: torch\"}");
  auto broken = ensure_cpu_runtime(ctx);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "CPU 运行时不可用（" + runtime_dir().string() +
                                "）：缺少模块: torch\n请删除该目录后重新执行 prepare-stem-runtime-cpu.sh");
}

TEST_F(EnvCheckTest, TheTestRuntimeIsReady) {
  install_test_runtime();
  CommandBindings b;
  bind_stem_sep_commands(b);
  // Goes through the command bindings, where the tests above call the functions directly, so the
  // command names and the form of their replies are checked too.
  CommandHarness harness(std::move(b), ctx);
  auto env = harness.call("stem_sep_check_env");
  ASSERT_TRUE(env && env->is_ok()) << env->error();
  EXPECT_EQ(env->value()["demucsOk"], true);
  EXPECT_EQ(env->value()["torchBackend"], "cpu");
  EXPECT_EQ(env->value()["python"], python().string());
  // Both commands must give the same reply, down to the interpreter's path.
  for (const char* command : {"stem_sep_ensure_cpu", "stem_sep_install_deps"}) {
    auto ready = harness.call(command);
    ASSERT_TRUE(ready && ready->is_ok()) << ready->error();
    EXPECT_EQ(ready->value(), "CPU 就绪：" + python().string());
  }
}

}  // namespace
}  // namespace korval::testing
