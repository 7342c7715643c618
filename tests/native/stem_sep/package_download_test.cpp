// Downloads from the fake server: model weights in one stream, runtime
// packages in pieces or as a resumable stream, each checked before use.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <utime.h>

#include <ctime>

#include <algorithm>
#include <fstream>
#include <thread>
#include <future>

#include <fmt/format.h>

#include "fake_server/stem_downloads.h"
#include "fake_server/update_release.h"
#include "platform/piped_child.h"
#include "stem_fixture.h"
#include "stem_sep/model_table.h"
#include "stem_sep/package_download.h"
#include "stem_sep/weights_download.h"

namespace fs = std::filesystem;

namespace korval::testing {
namespace {

using namespace korval::stem_sep;

// Runs the package and weight downloads against a fake server and checks the resulting files, the
// requests made and the progress reported. A test usually puts a file on the server with its
// fixture's serve(), may leave partial files as an earlier run would have, and then calls
// download_wheel or ensure_model_weights. The finished file looks the same however it was fetched,
// so the server's request log is what tells a resumed, repeated or skipped download from a plain
// one. For packages serve() also stores the expected digest, so a test that wants another digest
// changes it after that call.
const std::string kAudioWheel = "torchaudio-2.6.0+cpu-cp311-cp311-manylinux_2_28_x86_64.whl";
// Not a multiple of 65,536: nine whole pieces make 589,824 bytes and the tenth has 10,176, so a
// short last piece is always part of the test. The size also lies above the 500,000 bytes that
// minimum_package_size() gives for this wheel.
constexpr std::uint64_t kSize = 600'000;  // ten pieces of 64 KiB

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Serves one wheel from the fake site and downloads it to dest(). Pieces are collected in the
// parts() folder, while the single stream keeps its bytes in a file with the extension part; tests
// prepare one or the other to imitate an interrupted run.
class PackageDownloadTest : public StemFixture {
 protected:
  fs::path dest() const { return tmp / "wheels/cpu" / kAudioWheel; }
  std::string content() const { return fake::synthetic_bytes(0, kSize); }
  // The plus sign of the wheel's name is percent-encoded in the address that error messages quote,
  // while serve() and the request log use the plain name.
  std::string address() const {
    return ctx.settings.stem_sep.runtime_site_base +
           "torchaudio-2.6.0%2Bcpu-cp311-cp311-manylinux_2_28_x86_64.whl";
  }
  // An empty digest stands for the true digest of content(), whatever the file itself holds, so a
  // case that serves an HTML page is still measured against the real wheel.
  void serve(fake::StemSiteFile file, const std::string& digest = "") {
    ctx.settings.stem_sep.package_sha256[kAudioWheel] = digest.empty() ? fake::sha256_hex(content()) : digest;
    // The state is shared with the server, so it is changed only with its mutex held.
    std::lock_guard lock(server.state().mu);
    fake::put_stem_file(server.state(), std::string(fake::kStemSitePrefix) + kAudioWheel, std::move(file));
  }
  fake::StemSiteFile synthetic() const {
    fake::StemSiteFile f;
    f.synthetic_size = kSize;
    return f;
  }
  // Filters by method so that HEAD requests for the size are not counted along with the pieces.
  std::vector<fake::RecordedRequest> site_requests(const std::string& method) const {
    std::vector<fake::RecordedRequest> out;
    for (auto& r : server.requests_to(std::string(fake::kStemSitePrefix) + kAudioWheel))
      if (r.method == method) out.push_back(r);
    return out;
  }
  // The last argument is the span of percent this download may report: it starts at 10 and never
  // passes 50.
  Status download() { return download_wheel(ctx, kAudioWheel, dest(), {10, 50}); }
  // stem() drops only the last extension, so the dots of the version number stay in the folder's
  // name.
  fs::path parts() const { return tmp / "wheels/cpu" / (dest().stem().string() + ".parts"); }
};

TEST_F(PackageDownloadTest, PiecesAreFetchedAndJoined) {
  serve(synthetic());
  ASSERT_TRUE(download());
  EXPECT_EQ(read_all(dest()), content());
  EXPECT_FALSE(fs::exists(parts()));
  EXPECT_FALSE(fs::exists(with_extension(dest(), "part")));
  auto gets = site_requests("GET");
  EXPECT_EQ(gets.size(), 10u);
  for (const auto& r : gets) EXPECT_TRUE(r.header("Range")->starts_with("bytes=")) << *r.header("Range");
  auto p = progress();
  // The 1/4 counts attempts at the whole package, not pieces.
  EXPECT_EQ(p.front()["message"], "从站点下载 " + kAudioWheel + "（1/4）…");
  EXPECT_EQ(p.front()["percent"], 10.0);
  // 600,000 bytes are 0.0006 GB, so both figures round to 0.00.
  EXPECT_EQ(p.back()["message"], "下载 " + kAudioWheel + "  0.00 / 0.00 GB…（站点分片）");
  for (const auto& e : p) EXPECT_LE(e["percent"].get<double>(), 50.0);
}

// A run killed mid-way left its parts folder: the whole pieces and what the
// pieces in flight had received are kept, and only the rest is asked for. A
// count the data file cannot hold counts for nothing.
TEST_F(PackageDownloadTest, WhatThePiecesReceivedIsKeptBetweenRuns) {
  serve(synthetic());
  fs::create_directories(parts());
  std::ofstream(parts() / "total.txt") << kSize;
  std::vector<std::uint64_t> counts(10, 0);
  // The data file ends inside piece 6, at 6 * 65,536 + 5,000 = 398,216 bytes. Each piece lies at
  // its own offset, so piece 5, of which nothing was received, is a gap of zero bytes.
  std::string data(6 * 65536 + 5000, '\0');
  // Notes n bytes as received for piece k and writes the matching content at its offset. All other
  // bytes stay zero, so a gap taken for received data would spoil the digest.
  auto keep = [&](int k, std::uint64_t n) {
    counts[k] = n;
    data.replace(k * 65536, n, fake::synthetic_bytes(k * 65536, n));
  };
  for (int k = 0; k < 4; ++k) keep(k, 65536);
  keep(4, 100);
  keep(6, 5000);
  // Claims 10,176 bytes from offset 589,824 on, where the data file stops at 398,216.
  counts[9] = kSize - 9 * 65536;  // beyond the end of the data written
  std::ofstream(parts() / "data", std::ios::binary) << data;
  std::string state;
  // The state file holds one count per piece, each as eight bytes with the lowest first.
  for (std::uint64_t c : counts)
    for (int b = 0; b < 8; ++b) state += static_cast<char>(c >> (8 * b));
  std::ofstream(parts() / "state", std::ios::binary) << state;

  ASSERT_TRUE(download());
  EXPECT_EQ(read_all(dest()), content());
  EXPECT_FALSE(fs::exists(parts()));
  std::vector<std::string> ranges;
  for (const auto& r : site_requests("GET")) ranges.push_back(r.header("Range").value_or(""));
  // The order in which the pieces are asked for is not fixed. Sorting as text is also sorting by
  // number here, since each start has six digits.
  std::sort(ranges.begin(), ranges.end());
  // Piece 4 goes on at 262,144 + 100 = 262,244 and piece 6 at 393,216 + 5,000 = 398,216. Pieces 0
  // to 3 are not asked for at all, and 5, 7, 8 and 9 are fetched whole.
  EXPECT_EQ(ranges,
            (std::vector<std::string>{"bytes=262244-327679", "bytes=327680-393215", "bytes=398216-458751",
                                      "bytes=458752-524287", "bytes=524288-589823", "bytes=589824-599999"}));
  // Every report counts the bytes already there: on a busy machine the first
  // report may come after more have arrived, never before the kept ones.
  const auto p = progress();
  ASSERT_GE(p.size(), 2u);
  // The kept bytes are 262,144 + 5,100 = 267,244 of 600,000, about 44.5 percent, which on the span
  // from 10 to 50 is about 27.8. The loop starts at 1 because the first report only announces the
  // attempt, at the start of the span.
  for (std::size_t i = 1; i < p.size(); ++i)
    EXPECT_GE(p[i]["percent"].get<double>(), 10.0 + 40.0 * (4.0 * 65536 + 5100) / kSize - 1e-9) << i;
}

TEST_F(PackageDownloadTest, PiecesOfAnotherTotalAreThrownAway) {
  serve(synthetic());
  fs::create_directories(parts());
  // The real total is 600,000, so the folder belongs to some other file.
  std::ofstream(parts() / "total.txt") << 123456;
  std::ofstream(parts() / "00000") << std::string(65536, 'x');
  ASSERT_TRUE(download());
  EXPECT_EQ(read_all(dest()), content());
  // All ten ranges are asked for, so nothing in the old folder was counted as received.
  EXPECT_EQ(site_requests("GET").size(), 10u);
}

TEST_F(PackageDownloadTest, PiecesCutOffAreTriedAgain) {
  auto file = synthetic();
  file.cut_ranges = 3;
  serve(file);
  ASSERT_TRUE(download());
  EXPECT_EQ(read_all(dest()), content());
  // Three cut answers add three requests to the ten: a cut piece is asked for again by itself,
  // without starting the other pieces over.
  EXPECT_EQ(site_requests("GET").size(), 13u);
}

TEST_F(PackageDownloadTest, HostIgnoringRangesGetsOneStream) {
  auto file = synthetic();
  file.ignore_ranges = true;
  serve(file);
  ASSERT_TRUE(download());
  EXPECT_EQ(read_all(dest()), content());
  // The ranged attempt stopped at the first 200 and one whole GET followed.
  EXPECT_EQ(site_requests("GET").back().header("Range"), std::nullopt);
}

TEST_F(PackageDownloadTest, WrongDigestIsNeverAccepted) {
  // Has the 64 digits of a real SHA-256, so it is the comparison that fails and not the form of
  // the digest.
  serve(synthetic(), std::string(64, 'a'));
  auto done = download();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "站点下载失败：下载完成但 SHA-256 校验不符，已删除\n地址：" + address());
  EXPECT_FALSE(fs::exists(dest()));
  // Four attempts of ten pieces each. A wrong digest does not tell which piece was bad, so each
  // attempt fetches all of them again.
  EXPECT_EQ(site_requests("GET").size(), 40u);
}

TEST_F(PackageDownloadTest, NoConfiguredDigestFailsBeforeAnyRequest) {
  auto done =
      download_wheel(ctx, "torchaudio-9.9.9+cpu-cp311-cp311-manylinux_2_28_x86_64.whl", dest(), {0, 100});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "未配置运行时包 torchaudio-9.9.9+cpu-cp311-cp311-manylinux_2_28_x86_64.whl 的 SHA-256 "
            "校验值，无法下载（运行时目录的 SHA256SUMS 或构建选项 KORVAL_SHA256_*）");
  EXPECT_TRUE(server.requests().empty());
}

// The digests are configuration: SHA256SUMS in the runtime folder (as
// sha256sum writes it) comes before the build's setting.
TEST_F(PackageDownloadTest, TheRuntimeFoldersDigestFileComesFirst) {
  install_plain_runtime();
  const std::string right = fake::sha256_hex(content());
  struct Case {
    const char* name;
    std::string file;     // SHA256SUMS, none when empty
    std::string setting;  // the build's digest, none when empty
    bool fetched;
  };
  // sha256sum puts two spaces before a name in text mode and a space and an asterisk in binary
  // mode; both are read, and the line starting with # is passed over. In the third case the right
  // setting does not make up for the file's wrong digest, and in the last a line for another
  // package counts as no digest.
  const Case cases[] = {
      {"the file alone", "# site of 2026-12\n" + right + "  " + kAudioWheel + "\n", "", true},
      {"the file before a stale setting", right + " *" + kAudioWheel + "\n", std::string(64, 'a'), true},
      {"a stale file before the setting", std::string(64, 'b') + "  " + kAudioWheel + "\n", right, false},
      {"another package's line", right + "  torch-2.6.0+cpu-cp311-cp311-manylinux_2_28_x86_64.whl\n", "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A wheel fetched by the case before would otherwise satisfy this one without a download.
    fs::remove_all(dest().parent_path());
    serve(synthetic());
    // serve() has just stored the true digest in the settings. Clearing it leaves only the sources
    // that the case names.
    ctx.settings.stem_sep.package_sha256.clear();
    if (!c.setting.empty()) ctx.settings.stem_sep.package_sha256[kAudioWheel] = c.setting;
    std::ofstream(runtime_dir() / "SHA256SUMS") << c.file;
    auto done = download();
    EXPECT_EQ(done.has_value(), c.fetched) << (done ? "" : done.error());
    EXPECT_EQ(fs::exists(dest()), c.fetched);
  }
}

TEST_F(PackageDownloadTest, AWholePartFileIsCheckedNotRequestedAgain) {
  auto file = synthetic();
  // Without ranges the download takes the single stream, the road that keeps its bytes in the part
  // file. That file already holds all 600,000, so only the digest check is left to do.
  file.ranges = false;
  serve(file);
  fs::create_directories(dest().parent_path());
  std::ofstream(with_extension(dest(), "part"), std::ios::binary) << content();
  ASSERT_TRUE(download());
  EXPECT_EQ(read_all(dest()), content());
  EXPECT_TRUE(site_requests("GET").empty());
}

TEST_F(PackageDownloadTest, SingleStreamResumesWhereItStopped) {
  ctx.settings.stem_sep.package_piece_size = 1 << 20;  // larger than the file: one stream
  serve(synthetic());
  fs::create_directories(dest().parent_path());
  std::ofstream(with_extension(dest(), "part"), std::ios::binary) << content().substr(0, 300'000);
  ASSERT_TRUE(download());
  EXPECT_EQ(read_all(dest()), content());
  auto gets = site_requests("GET");
  ASSERT_EQ(gets.size(), 1u);
  // The part file holds offsets 0 to 299,999, so the next byte wanted is 300,000. The range is
  // left open at its end, unlike those of the pieces.
  EXPECT_EQ(gets[0].header("Range"), "bytes=300000-");
}

TEST_F(PackageDownloadTest, CompletePackageIsNotFetchedAgain) {
  serve(synthetic());
  fs::create_directories(dest().parent_path());
  std::ofstream(dest(), std::ios::binary) << content();
  ASSERT_TRUE(download());
  // Counts GET requests only, so a HEAD for the size would not fail this test.
  EXPECT_TRUE(site_requests("GET").empty());
  EXPECT_TRUE(progress().empty());
}

TEST_F(PackageDownloadTest, SizeProbeOutcomes) {
  struct Case {
    const char* name;
    fake::StemSiteFile file;
    std::optional<std::string> error;
  };
  fake::StemSiteFile refused = synthetic();
  refused.status = 404;
  fake::StemSiteFile html;
  // A maintenance page that arrives with a good status is refused for its size, which is far below
  // the least a wheel may have.
  html.data = "<html><body>维护中</body></html>";
  html.content_type = "text/html";
  // When HEAD is refused, the size can still be learned from a GET for the first byte, whose
  // Content-Range names the total.
  fake::StemSiteFile no_head = synthetic();
  no_head.head_status = 405;
  // A chunked reply carries no Content-Length, so there is no total to plan the pieces with.
  fake::StemSiteFile no_length = synthetic();
  no_length.chunked = true;
  const Case cases[] = {
      {"refused", refused, "站点返回 HTTP 404：" + address()},
      {"an HTML page", html,
       fmt::format("站点文件异常（{} 字节，小于完整包）：{}", html.data.size(), address())},
      {"HEAD refused, first byte answered", no_head, std::nullopt},
      {"no length at all", no_length, "无法获取文件总大小"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp / "wheels");
    serve(c.file);
    auto done = download();
    ASSERT_EQ(done.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(done.error(), *c.error);
    }
    EXPECT_EQ(fs::exists(dest()), !c.error);
  }
}

// The disk cannot take the package, by either road: the download fails with
// the system's text after one attempt (another would meet the same disk) and
// leaves no file.
TEST_F(PackageDownloadTest, FullDiskEndsTheDownloadAndLeavesNoFileBehind) {
  const fs::path small = tmp / "small";
  fs::create_directories(small);
  // Mounting needs rights that the test run may not have, hence the skip. 256 KiB are 262,144
  // bytes, less than half of the wheel, so both roads run out of space before the end.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  serve(synthetic());
  // Counts the messages that open an attempt. Progress from the first road is still in the list
  // during the second, so the check below compares the difference and not the count itself.
  const auto attempts = [this] {
    std::size_t n = 0;
    for (const auto& p : progress())
      if (p["message"].get<std::string>().starts_with("从站点下载 ")) ++n;
    return n;
  };
  struct Road {
    const char* name;
    std::uint64_t piece_size;
  };
  for (const auto& road : {Road{"in pieces", 64 * 1024}, Road{"in one stream", 1 << 20}}) {
    SCOPED_TRACE(road.name);
    ctx.settings.stem_sep.package_piece_size = road.piece_size;
    const std::size_t before = attempts();
    auto done = download_wheel(ctx, kAudioWheel, small / kAudioWheel, {0, 100});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("No space left on device (os error 28)"), std::string::npos) << done.error();
    EXPECT_EQ(attempts() - before, 1u);
    EXPECT_FALSE(fs::exists(small / kAudioWheel));
  }
  ::umount(small.c_str());
}

TEST(PackageRulesTest, SizesAndRanges) {
  // The CUDA build of torch has a floor sixteen times that of the CPU build, so a CPU-sized file
  // cannot pass for it.
  EXPECT_EQ(minimum_package_size("torch-2.6.0+cu124-cp311-cp311-manylinux_2_28_x86_64.whl"), 800'000'000u);
  EXPECT_EQ(minimum_package_size("torch-2.6.0+cpu-cp311-cp311-manylinux_2_28_x86_64.whl"), 50'000'000u);
  EXPECT_EQ(minimum_package_size(kAudioWheel), 500'000u);
  struct Case {
    const char* header;
    std::optional<std::uint64_t> total;
  };
  // Blanks and a plus sign around the number are accepted. A total of zero, the asterisk that HTTP
  // uses for an unknown length, a missing total and a number too large for 64 bits all give no
  // total.
  const Case cases[] = {{"bytes 0-0/123456789", 123456789}, {"bytes 0-0/ +42 ", 42},
                        {"bytes 0-0/0", std::nullopt},      {"bytes 0-0/*", std::nullopt},
                        {"bytes 0-0", std::nullopt},        {"bytes 0-0/99999999999999999999", std::nullopt}};
  for (const auto& c : cases) {
    http::ResponseHead head;
    head.headers.push_back({"Content-Range", c.header});
    EXPECT_EQ(content_range_total(head), c.total) << c.header;
  }
}

// Works on the single model table row for htdemucs. The server already has fitting weights under
// url_path(), so a test calls serve() only to put something else there or to change how they are
// sent.
class WeightsDownloadTest : public StemFixture {
 protected:
  const ModelWeights row = *lookup_model_weights("htdemucs");
  fs::path weights() const { return weights_path(runtime_dir(), row.file); }
  std::string url_path() const {
    return std::string(fake::kStemWeightsPrefix) + std::string(row.download_path);
  }
  void serve(fake::StemSiteFile file) {
    std::lock_guard lock(server.state().mu);
    fake::put_stem_file(server.state(), url_path(), std::move(file));
  }
  // Lists the whole folder, so partial files show up beside the weights. The iterator throws if
  // the folder does not exist, so a test needs a download or create_directories() before this
  // call.
  std::vector<fs::path> checkpoint_files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(weights().parent_path())) out.push_back(e.path().filename());
    return out;
  }
};

TEST_F(WeightsDownloadTest, SeededWeightsMatchTheDigitsOfTheirNames) {
  // The program's own digest settings, unchanged: the leading digits.
  ASSERT_TRUE(ensure_model_weights(ctx, runtime_dir(), row));
  EXPECT_EQ(read_all(weights()), fake::fake_weight_bytes("htdemucs"));
  auto p = progress();
  EXPECT_EQ(p.front().dump(),
            R"({"message":"首次使用，正在下载4轨权重（约 80MB）…","percent":2.0,"device":null})");
  EXPECT_EQ(p.back()["message"], "下载4轨权重 1 MB…");
  // With a known length the percent ends at 12; without one it stays lower, as the next test
  // shows.
  EXPECT_DOUBLE_EQ(p.back()["percent"].get<double>(), 12.0);
  // One report per 64 KiB received, and the rest at the end.
  EXPECT_GE(p.size(), 3u);
  // 1,200,008 / 65,536 is 18 in whole numbers, so at most 21 reports may come.
  EXPECT_LE(p.size(), 3u + 1'200'008 / 65536);
  // Present now: nothing more is fetched.
  ASSERT_TRUE(ensure_model_weights(ctx, runtime_dir(), row));
  EXPECT_EQ(server.requests_to(url_path()).size(), 1u);
}

TEST_F(WeightsDownloadTest, WithoutLengthProgressStaysAtEight) {
  fake::StemSiteFile f{fake::fake_weight_bytes("htdemucs")};
  f.chunked = true;
  serve(f);
  ASSERT_TRUE(ensure_model_weights(ctx, runtime_dir(), row));
  auto p = progress();
  // Starts at 1 because the opening report comes before the download and has its own percent.
  for (std::size_t i = 1; i < p.size(); ++i) EXPECT_EQ(p[i]["percent"], 8.0);
}

TEST_F(WeightsDownloadTest, FailuresLeaveNothingBehind) {
  struct Case {
    const char* name;
    fake::StemSiteFile file;
    std::string digest;
    std::string error;
  };
  fake::StemSiteFile missing;
  missing.status = 404;
  fake::StemSiteFile cut{fake::fake_weight_bytes("htdemucs")};
  cut.cut = true;
  // One byte under a million. Its own digest is configured for it below, so the size alone can
  // refuse it.
  fake::StemSiteFile small{std::string(999'999, 'w')};
  // Large enough to pass the size check, which leaves the digest to refuse it.
  fake::StemSiteFile other{std::string(1'100'000, 'w')};
  // An empty error means that the case must fail but its text is not fixed here. Digests of eight
  // digits are compared with the start of the file's SHA-256, one of 64 digits with all of it.
  const Case cases[] = {
      {"not found", missing, "8726e21a", "下载权重失败 HTTP 404"},
      {"short body", cut, "8726e21a", ""},
      {"too small", small, fake::sha256_hex(small.data), "权重文件异常"},
      {"another file", other, "8726e21a", "权重文件校验失败（SHA-256 不符），已删除，请重试"},
      {"a full digest that differs", fake::StemSiteFile{fake::fake_weight_bytes("htdemucs")},
       std::string(64, '0'), "权重文件校验失败（SHA-256 不符），已删除，请重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.file);
    ctx.settings.stem_sep.weight_sha256["htdemucs"] = c.digest;
    auto done = ensure_model_weights(ctx, runtime_dir(), row);
    ASSERT_FALSE(done);
    if (!c.error.empty()) {
      EXPECT_EQ(done.error(), c.error);
    }
    EXPECT_TRUE(checkpoint_files().empty());
  }
}

// A whole digest, from the digest file beside the runtime, is compared
// whole: a file whose first eight digits match but whose rest differs is
// refused.
TEST_F(WeightsDownloadTest, AWholeDigestFromTheDigestFileIsComparedWhole) {
  const std::string bytes = fake::fake_weight_bytes("htdemucs");
  const std::string whole = fake::sha256_hex(bytes);
  // Checks what the test rests on: the weights do begin with these eight digits. The near digest
  // differs from the true one in its last digit only, so a comparison of the first eight would
  // accept it.
  ASSERT_TRUE(whole.starts_with("8726e21a"));
  std::string near = whole;
  near.back() = near.back() == '0' ? '1' : '0';
  fs::create_directories(runtime_dir());
  // The refused digest has to come first. Once the weights are in place, ensure_model_weights
  // returns without fetching or comparing, and the near digest would never be looked at.
  for (const auto& [digest, fetched] : {std::pair{near, false}, std::pair{whole, true}}) {
    serve(fake::StemSiteFile{bytes});
    std::ofstream(runtime_dir() / "SHA256SUMS") << digest << "  " << row.file << "\n";
    auto done = ensure_model_weights(ctx, runtime_dir(), row);
    EXPECT_EQ(done.has_value(), fetched) << digest;
    if (!fetched) {
      EXPECT_EQ(done.error(), "权重文件校验失败（SHA-256 不符），已删除，请重试");
    }
  }
}

TEST_F(WeightsDownloadTest, SizeThresholdAndLeftovers) {
  fs::create_directories(weights().parent_path());
  // The size alone decides whether weights count as present: 1,000,001 bytes of filler bring no
  // request, while one byte fewer, below, has the file fetched again.
  std::ofstream(weights()) << std::string(1'000'001, 'w');
  ASSERT_TRUE(ensure_model_weights(ctx, runtime_dir(), row));
  EXPECT_TRUE(server.requests_to(url_path()).empty());
  std::ofstream(weights()) << std::string(1'000'000, 'w');
  std::ofstream(with_extension(weights(), "part")) << "left from an older run";
  ASSERT_TRUE(ensure_model_weights(ctx, runtime_dir(), row));
  EXPECT_EQ(server.requests_to(url_path()).size(), 1u);
  EXPECT_EQ(checkpoint_files(), std::vector<fs::path>{row.file});
}

// A download cut short by its program's end left "<name>.<random>.part": the
// next download removes it, unless a running program still writes it.
TEST_F(WeightsDownloadTest, PartialFilesOfEndedRunsAreRemoved) {
  fs::create_directories(weights().parent_path());
  // Both leftovers get access and modification times an hour old, so their age cannot tell them
  // apart; only the lock on one of them can.
  auto left = [&](const char* random) {
    const fs::path p = weights().parent_path() / fmt::format("{}.{}.part", weights().stem().string(), random);
    std::ofstream(p) << "cut short";
    const std::time_t hour_ago = std::time(nullptr) - 3600;
    const utimbuf times{hour_ago, hour_ago};
    ::utime(p.c_str(), &times);
    return p;
  };
  const fs::path crashed = left("0123456789abcdef");
  const fs::path written = left("fedcba9876543210");
  platform::ChildSpec holder;
  holder.program = "/usr/bin/flock";
  // With -x flock takes an exclusive lock, and with -o it closes the locked descriptor before
  // starting the command. The lock therefore belongs to flock itself and ends with it, even if the
  // sleep lives on.
  holder.args = {"-x", "-o", written.string(), "sh", "-c", "echo held; exec sleep 600"};
  auto other_program = platform::PipedChild::start(holder, platform::ChildInput::DevNull);
  ASSERT_TRUE(other_program) << other_program.error();
  // The line is printed only after the lock has been taken. Without waiting for it the download
  // could look at the file first and delete it.
  ASSERT_TRUE((*other_program)->read_line(std::nullopt));

  ASSERT_TRUE(ensure_model_weights(ctx, runtime_dir(), row));
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_TRUE(fs::exists(written));
  (*other_program)->kill();
  // Once flock has been killed and waited for, its lock is gone, and the cleaning that follows may
  // remove the second file too.
  ASSERT_TRUE((*other_program)->wait());
  remove_weight_leftovers(runtime_dir());
  EXPECT_EQ(checkpoint_files(), std::vector<fs::path>{row.file});
}

// A host that goes silent before its reply head or after it fails the
// download after the stall time, not the half-hour limit.
TEST_F(WeightsDownloadTest, SilentHostFailsAfterTheStallTime) {
  ctx.settings.stem_sep.download_stall = std::chrono::seconds(1);
  for (const auto phase : {fake::StallPhase::BeforeHead, fake::StallPhase::DuringBody}) {
    server.add_fault({.path = url_path(),
                      .action = fake::FaultAction::Stall,
                      .stall = std::chrono::seconds(60),
                      .phase = phase});
    const auto started = std::chrono::steady_clock::now();
    auto done = ensure_model_weights(ctx, runtime_dir(), row);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "下载权重失败：1 秒未收到数据，请检查网络后重试");
    // 15 seconds lie well between the stall time of 1 and the 60 seconds of silence, so passing
    // shows that the stall time ended the wait and not the host.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    // The folder may not exist if the host fell silent before its reply head, and
    // checkpoint_files() would throw on it.
    EXPECT_TRUE(!fs::exists(weights().parent_path()) || checkpoint_files().empty());
    // The download may give up before the host has even read its request
    // (a slow machine, or one under a sanitizer): read later, that request
    // would take the next case's rule, and the next case's request none.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.faults().pending() != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A request never sent at all leaves its rule: the next case sets its own.
    server.faults().clear();
  }
}

TEST_F(WeightsDownloadTest, TwoRunsDownloadOnce) {
  fake::FaultRule slow;
  slow.path = url_path();
  slow.action = fake::FaultAction::Stall;
  // Holds the reply back for 300 ms, long enough for the second call to start while the first is
  // still downloading. It then has to wait for that download and use its result.
  slow.stall = std::chrono::milliseconds(300);
  server.add_fault(slow);
  auto a = std::async(std::launch::async, [&] { return ensure_model_weights(ctx, runtime_dir(), row); });
  auto b = std::async(std::launch::async, [&] { return ensure_model_weights(ctx, runtime_dir(), row); });
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  // Both calls succeeded, so a single request means that one of them found the weights the other
  // had fetched.
  EXPECT_EQ(server.requests_to(url_path()).size(), 1u);
  EXPECT_EQ(read_all(weights()), fake::fake_weight_bytes("htdemucs"));
}

}  // namespace
}  // namespace korval::testing
