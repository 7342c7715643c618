// The torch switch: packages from the package site, installed offline by
// the runtime's own pip into a runtime made for the test.
#include <gtest/gtest.h>

#include <fstream>

#include "fake_server/stem_downloads.h"
#include "fake_server/update_release.h"
#include "platform/process.h"
#include "stem_fixture.h"
#include "stem_sep/resident_separator.h"
#include "stem_sep/separation_run.h"
#include "stem_sep/torch_switch.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace korval::testing {
namespace {

using namespace korval::stem_sep;

// A wheel that installs torch/version.py (a folder without __init__.py, so
// the system's torch still loads) padded to `size` bytes with stored data.
constexpr const char* kMakeWheel = R"PY(
import base64, hashlib, sys, zipfile
path, package, version_text, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
dist = package + "-2.6.0"
files = {
    package + "/version.py": version_text.encode(),
    dist + ".dist-info/METADATA": ("Metadata-Version: 2.1\nName: %s\nVersion: 2.6.0\n" % package).encode(),
    dist + ".dist-info/WHEEL": b"Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: false\nTag: cp311-cp311-manylinux_2_28_x86_64\n",
}
pad = size
files[package + "/_pad.bin"] = (hashlib.sha256(b"pad").digest() * (pad // 32 + 1))[:max(pad, 0)]
record = []
for name, data in files.items():
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    record.append("%s,sha256=%s,%d" % (name, digest, len(data)))
record.append(dist + ".dist-info/RECORD,,")
files[dist + ".dist-info/RECORD"] = ("\n".join(record) + "\n").encode()
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    for name, data in files.items():
        z.writestr(name, data)
)PY";

// Adds the paths inside the runtime that a switch changes, and the means to publish packages on
// the fake site. A test picks the package bytes, and serve_wheel makes the expected digest agree
// with them.
class TorchSwitchTest : public StemFixture {
 protected:
  fs::path python() const { return runtime_dir() / "venv/bin/python"; }
  fs::path site() const { return runtime_dir() / "venv/lib/python3.11/site-packages"; }
  void serve_wheel(const std::string& name, const std::string& data) {
    // The expected digest is computed from the very bytes served, so even a body of plain filler
    // passes the digest check and gets as far as pip. Serving a name again replaces its digest
    // too.
    ctx.settings.stem_sep.package_sha256[name] = fake::sha256_hex(data);
    std::lock_guard lock(server.state().mu);
    fake::put_stem_file(server.state(), std::string(fake::kStemSitePrefix) + name, fake::StemSiteFile{data});
  }
  // Runs the Python script above and returns the archive's bytes. Entries are stored uncompressed
  // and `size` counts only the padding, so the wheel ends up somewhat larger than `size`:
  // 50'000'000 gives a file just over that.
  std::string make_wheel(const std::string& package, const std::string& version_text, std::size_t size) {
    const fs::path out = tmp / (package + ".whl");
    auto run = platform::run_process(
        {"/usr/bin/python3", "-c", kMakeWheel, out.string(), package, version_text, std::to_string(size)});
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error());
    std::ifstream in(out, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(TorchSwitchTest, RefusedBackends) {
  install_plain_runtime();
  struct Case {
    const char* backend;
    const char* error;
  };
  // Blanks and capitals are dropped before the name is checked: " CUDA " gets as far as the
  // missing card message, while "gpu" is refused as a name.
  const Case cases[] = {{" CUDA ", "本机未检测到 NVIDIA 显卡，无法切换 CUDA"},
                        {"gpu", "backend 只能是 cpu 或 cuda"}};
  for (const auto& c : cases) EXPECT_EQ(switch_torch_backend(ctx, c.backend).error(), c.error);
  // "cpu" is a valid name, so with the runtime folder gone the refusal can only be about the
  // runtime.
  fs::remove_all(runtime_dir());
  EXPECT_EQ(switch_torch_backend(ctx, "cpu").error(),
            "客户端目录缺少 CPU 运行时，请先执行 scripts/prepare-stem-runtime-cpu.sh");
}

TEST_F(TorchSwitchTest, CudaAlreadyInstalledNeedsNoDownload) {
  install_plain_runtime();
  // An installed CUDA build is imitated by a version ending in +cu124 and an empty
  // libtorch_cuda.so; nothing in this test loads the library.
  fs::create_directories(site() / "torch/lib");
  std::ofstream(site() / "torch/version.py") << "__version__ = '2.6.0+cu124'\n";
  std::ofstream(site() / "torch/lib/libtorch_cuda.so") << "";
  const fs::path smi = tmp / "nvidia-smi";
  // The stream is closed at the end of the statement, which matters because Linux refuses to
  // execute a file that is still open for writing.
  std::ofstream(smi) << "#!/bin/sh\necho 'GPU 0: NVIDIA test card'\n";
  fs::permissions(smi, fs::perms::owner_all);
  ctx.settings.stem_sep.nvidia_smi = {smi.string()};
  auto result = switch_torch_backend(ctx, "cuda");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "已切换为 CUDA，可用 GPU 分离");
  EXPECT_EQ(progress_messages(), std::vector<std::string>{"本机已安装 CUDA torch，无需重复下载"});
  // An empty request list shows that the package site was not contacted at all, not merely that no
  // file was kept.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TorchSwitchTest, CpuPackagesInstalledWithThePipOfTheRuntime) {
  // A runtime of its own: pip writes into it.
  auto made = platform::run_process(
      {(test_support() / "make_test_stem_runtime.sh").string(), runtime_dir().string()});
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
  install_real_script();
  // Without a running process here, the later check that none is running would prove nothing.
  ASSERT_TRUE(warmup_separator(ctx)) << "the resident process must be running before the switch";
  const TorchPackages names = torch_packages("cpu");
  EXPECT_EQ(names.torch, "torch-2.6.0+cpu-cp311-cp311-manylinux_2_28_x86_64.whl");

  // Packages with the right size and digest that pip cannot install.
  serve_wheel(names.torch, std::string(50'000'000, 'x'));
  serve_wheel(names.torchaudio, std::string(500'000, 'x'));
  auto broken = switch_torch_backend(ctx, "cpu");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "本地 GPU/CPU 包安装失败。文件：" +
                                (runtime_dir() / "wheels/cpu" / names.torch).string() +
                                "\n请确认站点包完整：" + ctx.settings.stem_sep.runtime_site_base);
  // The resident process has been stopped although the installation failed.
  EXPECT_FALSE(resident_separator_running());

  // The same names now carry installable wheels. Their digests change with them, so a copy left
  // from the failed attempt no longer matches. The "# switched" line marks the new version.py, so
  // finding it later proves that pip really replaced the file.
  serve_wheel(names.torch,
              make_wheel("torch", "__version__ = '2.6.0+cpu'\ncuda = None\n# switched\n", 50'000'000));
  serve_wheel(names.torchaudio, make_wheel("torchaudio", "__version__ = '2.6.0+cpu'\n", 500'000));
  fs::create_directories(site() / "nvidia/cudnn");
  // Both pointers have to change: the switch reports through ctx.events, while progress() reads
  // `events`. A fresh recorder keeps the failed attempt's messages out of the front() and back()
  // checks.
  events = std::make_shared<RecordingEvents>();
  ctx.events = events;
  auto switched = switch_torch_backend(ctx, "CPU");
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(*switched, "已切换为 CPU");
  std::ifstream version(site() / "torch/version.py");
  EXPECT_NE(std::string((std::istreambuf_iterator<char>(version)), {}).find("# switched"), std::string::npos);
  EXPECT_FALSE(fs::exists(site() / "nvidia")) << "CUDA leftovers are cleared after a switch to the CPU build";
  // The downloaded wheels stay in the runtime folder after a successful installation.
  EXPECT_TRUE(fs::exists(runtime_dir() / "wheels/cpu" / names.torchaudio));
  const auto messages = progress_messages();
  EXPECT_EQ(messages.front(), "准备从站点下载 CPU 版 torch…");
  EXPECT_NE(
      std::find(messages.begin(), messages.end(), "站点文件已就绪，正在安装到本机运行时（约 1～3 分钟）…"),
      messages.end());
  // The last progress message carries the normalized lower-case name, although the caller passed
  // "CPU" and the returned text says CPU.
  EXPECT_EQ(messages.back(), "已切换为 cpu");
  EXPECT_EQ(progress().back()["percent"], 100.0);
}

// pip that never ends (a hung index, a lock held elsewhere) is ended after
// its limit, with everything it started, and the switch says so.
TEST_F(TorchSwitchTest, APipThatNeverEndsIsEndedAfterItsLimit) {
  install_plain_runtime();
  // The runtime's interpreter, except that its pip waits for ever.
  const fs::path pid_file = tmp / "pip.pid";
  // The interpreter is a symlink to /usr/bin/python3. Opening it for writing without removing it
  // first would follow the link to the system's Python.
  fs::remove(python());
  // `exec` keeps the shell's process id, so the number written by `echo $$` is that of the
  // sleeping process itself. Calls other than `-m pip` go on to the real interpreter, so earlier
  // steps that need Python still work.
  std::ofstream(python()) << "#!/bin/sh\nif [ \"$1\" = -m ] && [ \"$2\" = pip ]; then echo $$ > '"
                          << pid_file.string() << "'; exec sleep 600; fi\nexec /usr/bin/python3 \"$@\"\n";
  fs::permissions(python(), fs::perms::owner_all);
  const TorchPackages names = torch_packages("cpu");
  // The bodies need only the right size and digest to reach the installation step; this pip never
  // reads them.
  serve_wheel(names.torch, std::string(50'000'000, 'x'));
  serve_wheel(names.torchaudio, std::string(500'000, 'x'));
  // The limit comes back in the error text as 2 秒, so the two have to be changed together.
  ctx.settings.stem_sep.pip_limit = std::chrono::seconds(2);
  const auto started = std::chrono::steady_clock::now();
  auto result = switch_torch_backend(ctx, "cpu");
  const auto took = std::chrono::steady_clock::now() - started;
  std::printf("a pip that never ends was ended, and the switch answered, after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "安装 torch 超过 2 秒仍未结束，已停止 pip。文件：" +
                                (runtime_dir() / "wheels/cpu" / names.torch).string() +
                                "\n请稍后重试「下载」");
  // Well below the 600 seconds of the sleep, so a switch that waited for pip to finish by itself
  // would fail here, while the downloads still have ample time.
  EXPECT_LT(took, std::chrono::seconds(30));
  long pid = 0;
  std::ifstream(pid_file) >> pid;
  // If pip was never started there is no pid file and `pid` stays 0; stopping here keeps the next
  // check from passing or failing on a meaningless id.
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(platform::process_running(pid));
}

}  // namespace
}  // namespace korval::testing
