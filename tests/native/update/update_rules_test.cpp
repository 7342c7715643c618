// The update's pure rules: version comparison, installer file names,
// signatures, manifest reading and paths, file addresses, the runtime
// folder and stamp.
#include <gtest/gtest.h>

#include "update/manifest.h"
#include "update/runtime_location.h"
#include "update/runtime_stamp.h"
#include "update/update_progress.h"
#include "update/update_urls.h"
#include "update/installer_name.h"
#include "update/installer_signature.h"
#include "update/version_parts.h"
#include "base/base64.h"
#include "support/failure_text.h"
#include "support/temp_dir.h"
#include "test_signing.h"

namespace korval::update {
namespace {

using testing::failure_text;
using testing::read_file;
using testing::TempDir;
using testing::TestSigningKey;
using testing::to_hex;

// A dotted piece counts only if the whole of it is a number that fits 32 bits: "33-beta" and
// 4294967296 are dropped, not cut short or wrapped, and the pieces after them move up. Trimming
// covers the ideographic and no-break spaces too, and more than one leading v may go.
TEST(VersionParts, ParseTable) {
  // The literal with the ideographic space is split in two because a hex escape takes every hex
  // digit that follows, so the 2 of "2.0" would otherwise become part of it.
  const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> cases = {
      {"1.4.33", {1, 4, 33}},
      {"v1.4.34", {1, 4, 34}},
      {"  V1.5 ", {1, 5}},
      {"vVv2", {2}},
      {"1.x.40", {1, 40}},
      {"1.4.33-beta", {1, 4}},
      {"+1.+2", {1, 2}},
      {"1..2", {1, 2}},
      {"4294967295.4294967296.7", {4294967295u, 7}},
      {"", {}},
      {"\xE3\x80\x80"
       "2.0\xC2\xA0",
       {2, 0}},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(parse_version_parts(text), parts) << text;
}

TEST(VersionParts, NewerThanRunningTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"v1.4.34", true}, {" V1.5 ", true},       {"1.4.33.1", true},  {"1.x.40", true},
      {"2", true},       {"1.4.33", false},      {"1.4.33.0", false}, {"1.4", false},
      {"", false},       {"1.4.33-beta", false}, {"1.3.99", false},   {"0.9", false},
  };
  for (const auto& [offered, newer] : cases) EXPECT_EQ(is_newer_version(offered, "1.4.33"), newer) << offered;
}

// The name starts after the last slash of the whole URL, query included, and then ends at a
// question mark. So "get?f=a/b.exe" gives "b.exe", and "?v=1" leaves nothing and falls back to the
// fixed name, as do blanks, "." and "..". Characters such as the colon and the bar become
// underscores one for one; percent escapes and backslashes stay as they are.
TEST(InstallerName, FromUrlTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/d/setup.exe", "setup.exe"},
      {"https://h/d/setup.exe?token=1&x=2", "setup.exe"},
      {"https://h/d/a:b|c.exe", "a_b_c.exe"},
      {"https://h/d/x\"*<>.exe", "x____.exe"},
      {"https://h/d/", "update_installer.exe"},
      {"https://h/d/?v=1", "update_installer.exe"},
      {"https://h/get?f=a/b.exe", "b.exe"},
      {"setup.exe", "setup.exe"},
      {"https://h/d/%20 ", "%20 "},
      {"https://h/d/  ", "update_installer.exe"},
      {"https://h/d/a\\b.exe", "a\\b.exe"},
      {"https://h/d/..", "update_installer.exe"},
      {"https://h/d/.", "update_installer.exe"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(installer_file_name(url), name) << url;
}

TEST(InstallerSignature, OnlyTheRightKeyOverTheSameBytesVerifies) {
  TestSigningKey key;
  TestSigningKey other;
  const std::string installer = "#!/bin/sh\necho installing\n";
  const std::string sig = key.sign(installer);
  EXPECT_EQ(failure_text(verify_installer_signature(key.public_key_hex(), installer, sig)), "");
  // The signature may come as raw bytes, as hex with a line end, or as base64; all three must
  // verify alike.
  EXPECT_EQ(failure_text(verify_installer_signature(key.public_key_hex(), installer, to_hex(sig) + "\n")),
            "");
  EXPECT_EQ(failure_text(verify_installer_signature(key.public_key_hex(), installer, base64_encode(sig))),
            "");

  EXPECT_EQ(failure_text(verify_installer_signature(other.public_key_hex(), installer, sig)),
            "安装包签名无效，已拒绝启动");
  // One byte more in the installer is enough to break the signature.
  EXPECT_EQ(failure_text(verify_installer_signature(key.public_key_hex(), installer + " ", sig)),
            "安装包签名无效，已拒绝启动");
  std::string flipped = sig;
  // Flips a single bit, so the length stays right and only the check itself can refuse it.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_EQ(failure_text(verify_installer_signature(key.public_key_hex(), installer, flipped)),
            "安装包签名无效，已拒绝启动");
  EXPECT_EQ(failure_text(verify_installer_signature(key.public_key_hex(), installer, "")),
            "安装包签名无效，已拒绝启动");
  // An empty or malformed key gives its own message, so a build without a usable key can be told
  // from a bad signature. Neither case lets the installer through.
  EXPECT_EQ(failure_text(verify_installer_signature("", installer, sig)),
            "安装包签名无法校验：未配置更新签名公钥");
  EXPECT_EQ(failure_text(verify_installer_signature("abcd", installer, sig)),
            "安装包签名无法校验：未配置更新签名公钥");
}

TEST(ManifestText, ParsesAndRefuses) {
  // Two byte order marks and blanks may stand before the JSON, and unknown members are skipped. A
  // missing size reads as 0 and a missing runtime_url as an empty string; an empty sha256 is still
  // a present one.
  auto m = parse_manifest(
      "\xEF\xBB\xBF\xEF\xBB\xBF  {\"files\":[{\"path\":\"a\",\"sha256\":\"AB\",\"size\":3,\"extra\":1},"
      "{\"path\":\"b\",\"sha256\":\"\"}],\"runtime_version\":\"2\",\"other\":{}}\n");
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[0].size, 3u);
  EXPECT_EQ(m->files[1].size, 0u);
  EXPECT_EQ(m->runtime_version, "2");
  EXPECT_EQ(m->runtime_url, "");

  // Duplicates are refused instead of letting the last one win, and an optional member may be left
  // out but not be null: runtime_url absent is fine, runtime_url null is an error. The messages
  // are compared whole, so a change of wording breaks this table.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"runtime_version":"1"})", "missing field `files`"},
      {R"({"files":[],"files":[]})", "duplicate field `files`"},
      {R"({"files":[{"path":"a","path":"b","sha256":"x"}]})", "duplicate field `path`"},
      {R"({"files":[{"path":"a"}]})", "missing field `sha256`"},
      {R"({"files":[{"path":"a","sha256":"x","size":-1}]})", "invalid type: negative integer, expected u64"},
      {R"({"files":[{"path":"a","sha256":"x","size":1e30}]})", "invalid type: floating point, expected u64"},
      {R"({"files":[{"path":1,"sha256":"x"}]})", "invalid type: integer, expected a string"},
      {R"({"files":{}})", "invalid type: map, expected a sequence"},
      {R"({"files":[],"runtime_url":null})", "invalid type: null, expected a string"},
      {R"([])", "invalid type: sequence, expected struct Manifest"},
  };
  for (const auto& [text, message] : refused) {
    auto refused_manifest = parse_manifest(text);
    EXPECT_FALSE(refused_manifest) << text;
    EXPECT_EQ(failure_text(refused_manifest), message) << text;
  }
  // For broken JSON only the words "parse error" are pinned, not the rest of the text.
  const std::string err = failure_text(parse_manifest("{\"files\":["));
  EXPECT_NE(err.find("parse error"), std::string::npos) << err;
}

TEST(ManifestText, DeepNestingIsRefusedEvenInIgnoredMembers) {
  // Puts the nested arrays into "extra", a member the reader otherwise ignores, so the depth limit
  // has to hold while skipping as well. The limit lies somewhere between the two depths tried, 100
  // and 5000.
  auto nested = [](std::size_t depth) {
    return R"({"files":[{"path":"a","sha256":"x","extra":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}]}";
  };
  auto shallow = parse_manifest(nested(100));
  EXPECT_TRUE(shallow) << shallow.error();
  auto deep = parse_manifest(nested(5000));
  EXPECT_FALSE(deep);
  EXPECT_EQ(failure_text(deep), "recursion limit exceeded");
}

TEST(ManifestPaths, NormalisedAndCheckedTable) {
  // The check sees the normalised path, so a blank path arrives empty and "\\server\x" arrives as
  // "//server/x"; both fail. "a/" and "a//b" fail for their empty segment. The row with a NUL
  // passes its length, or the string would end at "a" and be accepted.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a/b.dll", true},
      {"a\\b", true},
      {"./a", true},
      {" x.json ", true},
      {"C:/x", false},
      {"/x", false},
      {"a/../b", false},
      {"a/", false},
      {"", false},
      {"   ", false},
      {"a//b", false},
      {"..", false},
      {"a/..", false},
      {"a:b", false},
      {"\\\\server\\x", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [path, ok] : cases)
    EXPECT_EQ(is_safe_manifest_path(normalise_manifest_path(path)), ok) << path;
  EXPECT_EQ(normalise_manifest_path(" a\\b\\c "), "a/b/c");
}

TEST(UpdateUrls, FilesBaseAndEncoding) {
  EXPECT_EQ(manifest_files_base_url("https://h/u/manifest.json?v=3"), "https://h/u/files/");
  // The trailing slash and the doubled one both vanish before the last segment is replaced by
  // "files/". Without any slash there is no folder to build on, and the result is empty.
  EXPECT_EQ(manifest_files_base_url(" https://h/u//manifest.json/ "), "https://h/u/files/");
  EXPECT_EQ(manifest_files_base_url("manifest.json"), "");
  EXPECT_EQ(percent_encode_path("lib/my file.dll"), "lib/my%20file.dll");
  // Escapes are per UTF-8 byte, so one character becomes three here. Slashes stay as separators,
  // while a plus is escaped.
  EXPECT_EQ(percent_encode_path("音/a~b_c-d.e+f"), "%E9%9F%B3/a~b_c-d.e%2Bf");
}

TEST(UpdateUrls, PlainHttpOnlyToThisMachine) {
  // Plain http passes for localhost in any case, for ::1 and for 127.x.x.x, judged on the real
  // host: what stands before an @ is not the host, and a # ends it. The scheme, unlike localhost,
  // must be in lower case.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/a", true},       {"http://127.0.0.1:8080/a", true},
      {"http://127.1.2.3/a", true},          {"http://localhost/a", true},
      {"http://LOCALHOST:1/a", true},        {"http://[::1]:9/a", true},
      {"http://example.com/a", false},       {"http://10.0.0.1/a", false},
      {"http://128.0.0.1/a", false},         {"http://127.0.0.1.evil.com/a", false},
      {"http://localhost.evil.com/", false}, {"http://evil.com#@127.0.0.1/", false},
      {"http://127.0.0.1@evil.com/", false}, {"ftp://127.0.0.1/a", false},
      {"HTTPS://example.com/a", false},      {"file:///etc/passwd", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_allowed_update_url(url), ok) << url;
}

// 50 of 200 is 25.0; 300 of 200 would be 150 and is capped at 100; a total of 0 gives 0.0 instead
// of a division by zero. Comparing the dumped text also pins the order of the members.
TEST(UpdateProgress, PercentCappedAndZeroWithoutTotal) {
  EXPECT_EQ(update_progress_json(50, 200).dump(), R"({"downloaded":50,"total":200,"percent":25.0})");
  EXPECT_EQ(update_progress_json(300, 200)["percent"], 100.0);
  EXPECT_EQ(update_progress_json(7, 0).dump(), R"({"downloaded":7,"total":0,"percent":0.0})");
}

// Each test gets its own fixture object and so an empty install folder. The manifests built here
// carry runtime members only, with no files.
class RuntimeFolderTest : public ::testing::Test {
 protected:
  TempDir install;
  Manifest manifest(std::string version, std::string url = "", std::string sha = "") {
    Manifest m;
    m.runtime_version = std::move(version);
    m.runtime_url = std::move(url);
    m.runtime_sha256 = std::move(sha);
    return m;
  }
};

TEST_F(RuntimeFolderTest, LocateBesideOrInResources) {
  auto beside = install / "stem-runtime";
  auto inside = install.path() / "resources" / "stem-runtime";
  // With neither folder there the answer is the place beside; a resources folder moves it inside,
  // and a runtime found beside takes it back.
  EXPECT_EQ(locate_runtime_dir(install.path()), beside);
  std::filesystem::create_directories(install / "resources");
  EXPECT_EQ(locate_runtime_dir(install.path()), inside);
  install.write("stem-runtime/python/bin/python3", "");
  EXPECT_EQ(locate_runtime_dir(install.path()), beside);
  EXPECT_TRUE(runtime_is_installed(beside));
  EXPECT_FALSE(runtime_is_installed(inside));
  // A stamp alone, without an interpreter, already counts as installed.
  install.write("resources/stem-runtime/RUNTIME_VERSION", "1");
  EXPECT_TRUE(runtime_is_installed(inside));
  install.write("x/venv/bin/python", "");
  EXPECT_EQ(runtime_python_in(install / "x"), install / "x/venv/bin/python");
}

// The three decisions: up to date (no archive), fetch an archive, or a failure.
bool up_to_date(const Result<std::optional<FetchRuntime>>& d) { return d && !d->has_value(); }
// Both helpers are false for a failure, so a failed check cannot pass for either decision.
bool fetches(const Result<std::optional<FetchRuntime>>& d) { return d && d->has_value(); }

TEST_F(RuntimeFolderTest, StampDecisions) {
  // A blank version asks for no runtime, so even an empty install folder is up to date.
  EXPECT_TRUE(up_to_date(check_runtime_stamp(install.path(), manifest("  "))));

  install.write("stem-runtime/RUNTIME_VERSION", "\xEF\xBB\xBF 2.0 \r\n");
  // Stamp and manifest are both trimmed before they are compared, byte order mark and line end
  // included.
  EXPECT_TRUE(up_to_date(check_runtime_stamp(install.path(), manifest(" 2.0"))));

  auto missing = check_runtime_stamp(install.path(), manifest("3.0"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "运行时有新版本，清单里没有运行时地址或校验");
  // An address without a checksum is refused just as when both are missing.
  EXPECT_FALSE(check_runtime_stamp(install.path(), manifest("3.0", "https://x")));

  auto fetch = check_runtime_stamp(install.path(), manifest("3.0", " https://h/rt.zip ", " AB "));
  ASSERT_TRUE(fetches(fetch));
  EXPECT_EQ((*fetch)->url, "https://h/rt.zip");
  EXPECT_EQ((*fetch)->sha256, "AB");
}

TEST_F(RuntimeFolderTest, UnstampedRuntimeWithInterpreterIsAdopted) {
  install.write("stem-runtime/python/bin/python3", "");
  // Without a stamp or an archive the interpreter found is taken as the wanted version, and the
  // trimmed "4.1" is written as its stamp.
  EXPECT_TRUE(up_to_date(check_runtime_stamp(install.path(), manifest(" 4.1 "))));
  EXPECT_EQ(read_file(install / "stem-runtime/RUNTIME_VERSION"), "4.1");
  // With an archive on offer the stamp is left for the helper to write.
  TempDir other;
  other.write("stem-runtime/python/bin/python3", "");
  EXPECT_TRUE(fetches(check_runtime_stamp(other.path(), manifest("4.1", "https://h/z", "ab"))));
  EXPECT_FALSE(std::filesystem::exists(other / "stem-runtime/RUNTIME_VERSION"));
}

}  // namespace
}  // namespace korval::update
