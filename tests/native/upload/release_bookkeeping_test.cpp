// The fake studio's memory of releases, which the page's end-to-end tests
// read back: each EP has an album of its own, a release says whether its
// contract was signed and which stored objects its files are, and a fault
// can spare the first requests and hit a later one.
#include "fake_server/music_area.h"
#include "native/upload/studio_fixture.h"

namespace korval::testing {
namespace {

class ReleaseBookkeeping : public StudioTest {
 protected:
  fake::MusicArea& music() { return area<fake::MusicArea>(); }

  Json ep_track(const std::string& title, const std::string& album_id = "") {
    Json data = {{"title", title},
                 {"temp_audio_path", "p"},
                 {"track_type", "ep"},
                 {"release_format", "ep"},
                 {"ep_album_title", "Moon EP"}};
    if (!album_id.empty()) data["ep_album_id"] = album_id;
    return {{"token", token}, {"data", data}};
  }

  // Contract ids generated for one work, then signed or not.
  std::int64_t contract(bool sign) {
    OJson batch = ok("contract_generate_batch", {{"token", token},
                                                 {"publishType", ""},
                                                 {"partnerSiteIds", Json::array()},
                                                 {"worksList", {{{"title", "T"}}}}});
    const std::int64_t id = batch["contracts"][0]["id"].get<std::int64_t>();
    if (sign) ok("contract_confirm_batch", {{"token", token}, {"contractIds", {id}}});
    return id;
  }
};

TEST_F(ReleaseBookkeeping, EachEpGetsItsOwnAlbum) {
  const OJson first = ok("music_submit_original", ep_track("A"));
  const std::string album = first["ep_album_id"].dump();
  EXPECT_EQ(ok("music_submit_original", ep_track("B", album))["ep_album_id"], first["ep_album_id"]);
  // A second EP of the same creator starts an album of its own.
  EXPECT_NE(ok("music_submit_original", ep_track("C"))["ep_album_id"], first["ep_album_id"]);
  EXPECT_EQ(err("music_submit_original", ep_track("D", "99999")), "EP 专辑不存在");

  const fake::EpAlbum& kept = music().ep_albums.at(first["ep_album_id"].get<std::int64_t>());
  EXPECT_EQ(kept.title, "Moon EP");
  EXPECT_EQ(kept.track_ids.size(), 2u);
}

TEST_F(ReleaseBookkeeping, SingleReleaseMayProveItselfWithScreenshotsAlone) {
  auto shot = file_of("shot.png", "\x89PNG");
  Json data = {{"title", "T"}, {"temp_audio_path", "p"}, {"proof_local_paths", {shot.string()}}};
  EXPECT_EQ(ok("music_submit_original", {{"token", token}, {"data", data}})["track_id"], 5001);
}

TEST_F(ReleaseBookkeeping, ReleasesKeepTheirContractAndStoredFiles) {
  auto song = file_of_size("song.mp3", 4000);
  const std::string address =
      ok("music_upload_audio_direct", {{"token", token}, {"filePath", song.string()}})["file_path"];
  const std::int64_t signed_id = contract(true);
  const std::int64_t unsigned_id = contract(false);
  Json batch = {{"contract_id", signed_id},
                {"partner_site_ids", {2}},
                {"tracks",
                 {{{"title", "Stored"}, {"audio_file", address}, {"artwork", address + ".jpg"}},
                  {{"title", "Elsewhere"}, {"audio_file", "http://elsewhere/a.mp3"}}}}};
  ok("music_submit_batch", {{"token", token}, {"data", batch}});
  Json own = {{"title", "Own"},
              {"temp_audio_path", address},
              {"contract_id", std::to_string(unsigned_id)},
              {"track_type", "ep"}};
  ok("music_submit_original", {{"token", token}, {"data", own}});

  const OJson page = ok("music_get_my_music", {{"token", token}, {"page", 1}, {"status", "pending"}});
  std::map<std::string, OJson> works;
  for (const auto& w : page["list"]) works[w["title"].get<std::string>()] = w;
  ASSERT_EQ(works.size(), 4u);  // the three above and the seeded pending work
  EXPECT_EQ(works["Stored"]["audio"]["stored"], true);
  EXPECT_EQ(works["Stored"]["cover"]["stored"], false);
  EXPECT_EQ(works["Stored"]["contract_signed"], true);
  EXPECT_EQ(works["Stored"]["partner_site_ids"], (OJson::array({2})));
  EXPECT_EQ(works["Elsewhere"]["audio"], (OJson{{"key", "http://elsewhere/a.mp3"}, {"stored", false}}));
  EXPECT_EQ(works["Own"]["contract_id"], unsigned_id);
  EXPECT_EQ(works["Own"]["contract_signed"], false);
  EXPECT_EQ(works["Own"]["audio"]["key"], works["Stored"]["audio"]["key"]);
}

TEST_F(ReleaseBookkeeping, FaultSparesTheFirstMatchingRequests) {
  fake::FaultRule rule;
  rule.path = "/objstore/upload";
  rule.status = 503;
  rule.body = "busy";
  rule.skip = 1;
  studio.add_fault(rule);
  auto song = file_of_size("song.mp3", 100);
  ok("music_upload_audio_direct", {{"token", token}, {"filePath", song.string()}});
  EXPECT_EQ(err("music_upload_audio_direct", {{"token", token}, {"filePath", song.string()}}),
            "七牛直传失败: HTTP 503 busy");
  ok("music_upload_audio_direct", {{"token", token}, {"filePath", song.string()}});
}

}  // namespace
}  // namespace korval::testing
