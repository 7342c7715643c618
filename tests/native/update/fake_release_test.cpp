// The fake server's release control, as the end-to-end tests and ./dev run
// use it: one POST sets up an installer and a manifest that the real
// commands then check, download, verify and apply.
#include "update/apply_spec.h"
#include "http_client/http_client.h"
#include "base/base64.h"
#include "update_fixture.h"
#include "zip_builder.h"

namespace korval::update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::UpdateFixture;

class FakeReleaseTest : public UpdateFixture {
 protected:
  Json control(const std::string& path, const Json& body) {
    http::HttpClient client;
    http::Request req;
    req.method = http::Method::Post;
    req.url = server.url() + path;
    req.body = http::json_body(body.dump());
    auto r = client.send(req);
    // The expectation does not stop the test, so a failed request returns a null Json and the
    // caller's own check on the reply fails next.
    EXPECT_TRUE(r.has_value());
    return r.has_value() ? Json::parse(r.value().body) : Json();
  }
};

TEST_F(FakeReleaseTest, ReleaseSetUpByControlIsCheckedDownloadedAndApplied) {
  TempDir install;
  install.write("korval-tonvera", "program");
  // The installed stamp is "1" and the manifest below offers "2", so the runtime archive becomes
  // part of the update.
  install.write("stem-runtime/RUNTIME_VERSION", "1");
  set_hooks({.program = install / "korval-tonvera", .helper = "/opt/korval-update"});
  fs::path zip = install / "rt.zip";
  // 0100755 marks a regular file that may be executed.
  testing::write_zip(zip, {{"python/bin/python3", "#!/bin/sh\n", 0100755}});

  Json reply =
      control("/__fake/update-release",
              {{"version", "1.5.0"},
               {"release_notes", "新版本"},
               {"installer", {{"name", "korval-setup.sh"}, {"body", "#!/bin/sh\n"}, {"signature", "valid"}}},
               {"manifest",
                {{"files", {{{"path", "data/a.txt"}, {"body", "A"}}}},
                 {"runtime", {{"version", "2"}, {"archive_base64", base64_encode(read_file(zip))}}}}}});
  ASSERT_EQ(reply["code"], 200) << reply.dump();

  // From here each step takes its address or path from the reply of an earlier one, so the control
  // reply and the real commands have to agree.
  auto offer = call("check_update");
  ASSERT_TRUE(offer.is_ok()) << offer.error();
  EXPECT_TRUE(offer.value()["has_update"]);
  EXPECT_EQ(offer.value()["release_notes"], "新版本");

  auto path = call("download_update", {{"downloadUrl", offer.value()["download_url"]}});
  ASSERT_TRUE(path.is_ok()) << path.error();
  ASSERT_TRUE(call("apply_update", {{"installerPath", path.value()}}).is_ok());

  auto applied = call("apply_file_update", {{"manifestUrl", offer.value()["manifest_url"]}});
  ASSERT_TRUE(applied.is_ok()) << applied.error();
  EXPECT_EQ(applied.value(), "applied");
  auto argv = launches->all();
  // apply_update launched the installer first and apply_file_update launched the helper second.
  // The helper's first argument, argv[1][1], is the path of its task file.
  ASSERT_EQ(argv.size(), 2u);
  auto spec = parse_apply_spec(read_file(argv[1][1]));
  ASSERT_TRUE(spec);
  // data/a.txt is not in the install folder, and a missing file counts as changed.
  ASSERT_EQ(spec->files.size(), 1u);
  EXPECT_EQ(read_file(spec->files[0].src), "A");
  EXPECT_EQ(spec->runtime_version, "2");
  EXPECT_EQ(read_file(spec->runtime_zip), read_file(zip));

  // The second control path serves a single file without a release. The reply must name the
  // address under /downloads/ that goes with the given path.
  Json download =
      control("/__fake/update-download", {{"path", "x/plain.bin"}, {"body", "x"}, {"delivery", "chunked"}});
  EXPECT_EQ(download["data"]["url"], server.url() + "/downloads/x/plain.bin");
}

}  // namespace
}  // namespace korval::update
