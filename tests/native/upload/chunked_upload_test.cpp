// The chunked road through the studio server: whole files with progress,
// single chunks, status, merge and stem archives, with retries.
#include "fake_server/music_area.h"
#include "native/upload/studio_fixture.h"
#include "upload/temp_file_id.h"

namespace korval::testing {
namespace {

// Sizes below are chosen around the 2 MiB chunk: 5 MiB makes chunks of 2, 2 and 1 MiB.
constexpr std::size_t kMiB = 1024 * 1024;

class ChunkedUpload : public StudioTest {
 protected:
  fake::MusicArea& music() { return area<fake::MusicArea>(); }
  // Returns a copy, so the caller can read it after the lock is gone. With nothing merged it
  // records a failure and hands back an empty value, because the fatal ASSERT macros cannot be
  // used in a function that returns one.
  fake::MergedAudio only_merged() {
    std::lock_guard lock(studio.state().mu);
    EXPECT_EQ(music().merged.size(), 1u);
    return music().merged.empty() ? fake::MergedAudio{} : music().merged.begin()->second;
  }
  std::vector<OJson> progress() { return harness->events().payloads("music-upload-progress"); }
};

// The digits are nanoseconds since the epoch: 1700000000 s and 5 ns make a 19-digit number, padded
// with three zeros to 22. A time before the epoch counts as zero. Building the time point needs a
// system clock that ticks in nanoseconds.
TEST(TempFileId, PrefixAndTwentyTwoDigits) {
  using namespace std::chrono;
  const auto t = system_clock::time_point(seconds(1700000000) + nanoseconds(5));
  EXPECT_EQ(upload::temp_file_id("audio", t), "audio-0001700000000000000005");
  EXPECT_EQ(upload::temp_file_id("stems", system_clock::time_point(seconds(-5))),
            "stems-0000000000000000000000");
}

TEST_F(ChunkedUpload, WholeFileInChunksWithProgressMergeAndTags) {
  auto p = file_of_size("mix.mp3", 5 * kMiB);
  {
    // The tags live in state shared with the fake server, hence its lock; the scope releases it
    // before the upload sends requests there.
    std::lock_guard lock(studio.state().mu);
    // An empty id3Artist gives way to id3AlbumArtist, and a year sent as a number is not taken, so
    // id3_year comes back null like the tags that are absent.
    music().merge_tags["mix.mp3"] = {
        {"id3Title", "T"}, {"id3Artist", ""}, {"id3AlbumArtist", "AA"}, {"id3Year", 2020}};
  }
  OJson r = ok("music_upload_audio_file", {{"token", token}, {"filePath", p.string()}});
  fake::MergedAudio merged = only_merged();
  EXPECT_EQ(merged.data, read_file(p));
  EXPECT_FALSE(merged.fast_mode);
  EXPECT_EQ(r, (OJson{{"success", true},
                      {"file_path", merged.temp_path},
                      {"message", "合并完成"},
                      {"id3_title", "T"},
                      {"id3_artist", "AA"},
                      {"id3_album", nullptr},
                      {"id3_year", nullptr},
                      {"id3_genre", nullptr},
                      {"id3_bpm", nullptr},
                      {"id3_cover", nullptr}}));

  auto events = progress();
  ASSERT_EQ(events.size(), 5u);
  // A chunk is reported once it has been accepted: 2 of 5 MiB is 40, 4 of 5 is 80, and the short
  // last chunk makes it 100. Merging and done follow, both at 100.
  const std::vector<std::pair<std::string, double>> want = {
      {"uploading", 40.0}, {"uploading", 80.0}, {"uploading", 100.0}, {"merging", 100.0}, {"done", 100.0}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(events[i]["phase"], want[i].first) << i;
    EXPECT_EQ(events[i]["percent"], want[i].second) << i;
    EXPECT_EQ(events[i]["total_chunks"], 3) << i;
    EXPECT_EQ(events[i]["total_bytes"], 5 * kMiB) << i;
    EXPECT_EQ(events[i]["file_path"], p.string()) << i;
  }
  EXPECT_EQ(events[0]["chunk_index"], 0);
  EXPECT_EQ(events[0]["uploaded_bytes"], 2 * kMiB);
  // While merging, the index equals the number of chunks, one past the last.
  EXPECT_EQ(events[3]["chunk_index"], 3);
  EXPECT_TRUE(events[0]["file_id"].get<std::string>().starts_with("audio-"));

  auto chunks = studio.requests_to("/api/music/uploadTempAudioChunk");
  ASSERT_EQ(chunks.size(), 3u);
  // The order of the parts is fixed: index, total, file id, file name, data. Other tests here rely
  // on it, reading the id at position 2 and the data at position 4.
  const auto& first = chunks[0].parts;
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0].name, "chunk_index");
  EXPECT_EQ(first[0].data, "0");
  EXPECT_EQ(first[1].data, "3");
  EXPECT_EQ(first[2].name, "file_id");
  EXPECT_EQ(first[3].data, "mix.mp3");
  EXPECT_EQ(first[4].name, "chunk");
  EXPECT_EQ(first[4].file_name, "mix.mp3");
  EXPECT_EQ(first[4].content_type, "application/octet-stream");
  EXPECT_EQ(chunks[2].parts[4].data.size(), 1 * kMiB);
  auto merges = studio.requests_to("/api/music/mergeTempAudioChunks");
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].header("Content-Type"), "application/json");
  // The merge must name the same id the progress events carried.
  EXPECT_EQ(merges[0].body, R"({"fast_mode":false,"file_id":")" + events[0]["file_id"].get<std::string>() +
                                R"(","filename":"mix.mp3"})");
}

TEST_F(ChunkedUpload, ServerAssignedUploadIdIsUsedFromThenOn) {
  {
    std::lock_guard lock(studio.state().mu);
    music().chunk_id_style = "server";
  }
  // One byte over a chunk is the smallest file that needs a second request, which is where the new
  // id first shows.
  auto p = file_of_size("a.wav", 2 * kMiB + 1);
  ok("music_upload_audio_file", {{"token", token}, {"filePath", p.string()}});
  auto chunks = studio.requests_to("/api/music/uploadTempAudioChunk");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_TRUE(chunks[0].parts[2].data.starts_with("audio-"));
  EXPECT_EQ(chunks[1].parts[2].data, "srv-upload-1");
  auto events = progress();
  // Even the first event has the server's id, since it is sent after the reply to the chunk that
  // went out under the local one.
  EXPECT_EQ(events[0]["file_id"], "srv-upload-1");
  EXPECT_EQ(events.back()["file_id"], "srv-upload-1");
  EXPECT_EQ(only_merged().upload_id, "srv-upload-1");
}

TEST_F(ChunkedUpload, RefusedChunkIsTriedThreeTimes) {
  // The HTTP status is 200, so the refusal is read from the code in the body. It is queued three
  // times, once for each attempt; without a message in the reply, the error uses a fixed text.
  answer("/api/music/uploadTempAudioChunk", 200, R"({"code":500})", 3);
  auto p = file_of_size("a.mp3", 10);
  // This command counts chunks from 1 in its error, unlike the single chunk and stem commands,
  // which count from 0.
  EXPECT_EQ(err("music_upload_audio_file", {{"token", token}, {"filePath", p.string()}}),
            "切片 1 上传失败: 切片上传失败");
  EXPECT_EQ(studio.requests_to("/api/music/uploadTempAudioChunk").size(), 3u);
  EXPECT_TRUE(studio.requests_to("/api/music/mergeTempAudioChunks").empty());
  // No chunk was accepted, so the page hears of no progress and no merge is asked for.
  EXPECT_TRUE(progress().empty());
}

TEST_F(ChunkedUpload, FailedSendIsRetriedAndThenSucceeds) {
  fake::FaultRule drop;
  drop.path = "/api/music/uploadTempAudioChunk";
  drop.action = fake::FaultAction::Refuse;
  studio.add_fault(drop);
  // 3 MiB makes two chunks, and only the first request is dropped.
  auto p = file_of_size("a.mp3", 3 * kMiB);
  ok("music_upload_audio_file", {{"token", token}, {"filePath", p.string()}});
  EXPECT_EQ(studio.requests_to("/api/music/uploadTempAudioChunk").size(), 3u);  // chunk 1 twice, chunk 2 once
  EXPECT_EQ(only_merged().data, read_file(p));
}

// A stall is tried again only while the chunk is being sent or its reply
// awaited; once the reply's head has come the chunk went out whole, so a
// body that stops coming ends the upload at once, as any unreadable reply.
// The window is far shorter than the stall, and long enough that the attempt
// after it and the reply's head never pause that long on a loaded machine.
TEST_F(ChunkedUpload, StallIsRetriedBeforeTheReplyButNotWhileItsBodyIsRead) {
  // The first value is the 3 s window, set against the stall of 20 s below.
  set_upload_timings(
      {std::chrono::milliseconds(3000), std::chrono::milliseconds(10), std::chrono::milliseconds(10)});
  auto p = file_of_size("a.mp3", 10);
  const Json args{{"token", token},
                  {"filePath", p.string()},
                  {"chunkIndex", 0},
                  {"totalChunks", 1},
                  {"fileId", "page-id"}};
  struct Case {
    fake::StallPhase phase;
    const char* error;  // none: the second attempt is accepted
    std::size_t requests;
  } cases[] = {
      {fake::StallPhase::BeforeHead, nullptr, 2},
      {fake::StallPhase::DuringBody, "error decoding response body", 1},
  };
  for (const auto& c : cases) {
    // The server's list keeps growing from case to case, so each case counts only what it added.
    const std::size_t before = studio.requests_to("/api/music/uploadTempAudioChunk").size();
    fake::FaultRule stall;
    stall.path = "/api/music/uploadTempAudioChunk";
    stall.action = fake::FaultAction::Stall;
    stall.phase = c.phase;
    stall.stall = std::chrono::seconds(20);
    studio.add_fault(stall);
    CommandResult r = call("music_upload_audio_chunk", args);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.is_ok()) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(studio.requests_to("/api/music/uploadTempAudioChunk").size() - before, c.requests)
        << static_cast<int>(c.phase);
  }
}

// A refusal in readable JSON is tried again, but a reply that cannot be parsed ends the upload
// after one request. The error keeps the raw body after the bar; the parser's own words in between
// are left unpinned.
TEST_F(ChunkedUpload, ReplyThatIsNotJsonIsNotRetried) {
  answer("/api/music/uploadTempAudioChunk", 502, "<html>Bad Gateway</html>", 1, "text/html");
  auto p = file_of_size("a.mp3", 10);
  std::string e = err("music_upload_audio_file", {{"token", token}, {"filePath", p.string()}});
  EXPECT_TRUE(e.starts_with("JSON: ")) << e;
  EXPECT_TRUE(e.ends_with(" | <html>Bad Gateway</html>")) << e;
  EXPECT_EQ(studio.requests_to("/api/music/uploadTempAudioChunk").size(), 1u);
}

TEST_F(ChunkedUpload, LocalFailures) {
  EXPECT_EQ(err("music_upload_audio_file", {{"token", token}, {"filePath", file_of("e.mp3", "").string()}}),
            "音频文件为空");
  EXPECT_EQ(err("music_upload_audio_file", {{"token", token}, {"filePath", (dir / "gone.mp3").string()}}),
            "No such file or directory (os error 2)");
  EXPECT_EQ(err("music_upload_audio_file", {{"token", token}, {"filePath", dir.path().string()}}),
            "Is a directory (os error 21)");
  // All three are found out before anything is sent, even the empty file, which as a stem archive
  // would go on to the merge.
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(ChunkedUpload, SingleChunkCommand) {
  auto p = file_of_size("six.mp3", 6 * kMiB);
  auto chunk = [&](std::uint64_t index) {
    return Json{{"token", token},
                {"filePath", p.string()},
                {"chunkIndex", index},
                {"totalChunks", 3},
                {"fileId", "page-id"}};
  };
  // Three chunks have the indexes 0 to 2, so 3 is the first one refused. The largest 64-bit index
  // is tried as well because multiplying it by the chunk size would wrap round to a wrong offset.
  EXPECT_EQ(err("music_upload_audio_chunk", chunk(3)), "chunk index out of range");
  EXPECT_EQ(err("music_upload_audio_chunk", chunk(std::numeric_limits<std::uint64_t>::max())),
            "chunk index out of range");
  EXPECT_TRUE(studio.requests().empty());

  OJson r = ok("music_upload_audio_chunk", chunk(2));
  EXPECT_EQ(r, (OJson{{"chunk_index", 2}, {"total_chunks", 3}, {"uploaded", true}, {"file_id", "page-id"}}));
  auto sent = studio.requests_to("/api/music/uploadTempAudioChunk");
  ASSERT_EQ(sent.size(), 1u);
  // Chunk 2 starts at 2 times 2 MiB and runs to the end of the file.
  EXPECT_EQ(sent[0].parts[4].data, read_file(p).substr(4 * kMiB));

  // The page's own id stands unless the reply names a file_id; uploadId is
  // not taken here.
  answer("/api/music/uploadTempAudioChunk", 200, R"({"code":200,"data":{"uploadId":"x"}})");
  EXPECT_EQ(ok("music_upload_audio_chunk", chunk(0))["file_id"], "page-id");
  answer("/api/music/uploadTempAudioChunk", 200, R"({"code":200,"data":{"file_id":"y"}})");
  EXPECT_EQ(ok("music_upload_audio_chunk", chunk(0))["file_id"], "y");
  // This refusal too is queued for three attempts. The reply has no message, so the error ends in
  // the plain "err", and the 1 in it is the index as the caller gave it.
  answer("/api/music/uploadTempAudioChunk", 200, R"({"code":400})", 3);
  EXPECT_EQ(err("music_upload_audio_chunk", chunk(1)), "chunk 1 failed: err");
}

TEST_F(ChunkedUpload, StatusOfAnUpload) {
  auto p = file_of_size("s.mp3", 5 * kMiB);
  // Chunk 1 is left out, so the list has to show the gap and not just a count.
  for (std::uint64_t i : {0, 2}) {
    ok("music_upload_audio_chunk", {{"token", token},
                                    {"filePath", p.string()},
                                    {"chunkIndex", i},
                                    {"totalChunks", 3},
                                    {"fileId", "up-1"}});
  }
  // The server's total of 3 wins over the 9 the caller passed.
  EXPECT_EQ(ok("music_get_upload_status", {{"token", token}, {"fileId", "up-1"}, {"totalChunks", 9}}),
            (OJson{{"file_id", "up-1"}, {"uploaded_chunks", {0, 2}}, {"total_chunks", 3}}));

  struct Case {
    const char* reply;
    OJson chunks;
    std::uint64_t total;
  };
  // Only whole numbers from 0 up are kept in the list, so "2", 3.5 and -1 drop out. A total sent
  // as text is ignored and the caller's 7 stands. If uploaded_chunks is no list, uploadedChunks is
  // tried. An upload the server does not know is no error but an empty list.
  const std::vector<Case> cases = {
      {R"({"code":200,"data":{"uploaded_chunks":[0,1,"2",3.5,-1],"total_chunks":"4"}})", {0, 1}, 7},
      {R"({"code":200,"data":{"uploadedChunks":[5],"totalChunks":6}})", {5}, 6},
      {R"({"code":200,"data":{"uploaded_chunks":"0,1","uploadedChunks":[1],"total_chunks":2}})", {1}, 2},
      {R"({"code":404,"message":"上传不存在"})", OJson::array(), 7},
  };
  for (const auto& c : cases) {
    answer("/api/music/uploadTempAudioStatus", 200, c.reply);
    EXPECT_EQ(ok("music_get_upload_status", {{"token", token}, {"fileId", "any"}, {"totalChunks", 7}}),
              (OJson{{"file_id", "any"}, {"uploaded_chunks", c.chunks}, {"total_chunks", c.total}}))
        << c.reply;
  }
}

TEST_F(ChunkedUpload, MergeCommand) {
  auto p = file_of_size("m.mp3", 100);
  ok("music_upload_audio_chunk",
     {{"token", token}, {"filePath", p.string()}, {"chunkIndex", 0}, {"totalChunks", 1}, {"fileId", "mid"}});
  OJson r = ok("music_merge_chunks",
               {{"token", token}, {"fileId", "mid"}, {"filename", "m.mp3"}, {"fastMode", true}});
  EXPECT_EQ(r["file_path"], "temp/music/mid/m.mp3");
  EXPECT_TRUE(only_merged().fast_mode);

  struct Case {
    const char* reply;
    std::string path, message;
  };
  // tempPath is preferred to file_path. The message is taken only from inside data and only as
  // text: the number 7 and the text beside the code both give "ok". A missing path is returned
  // empty, still as a success.
  const std::vector<Case> cases = {
      {R"({"code":200,"data":{"file_path":"fp","message":7}})", "fp", "ok"},
      {R"({"code":200,"message":"envelope text"})", "", "ok"},
      {R"({"code":200,"data":{"tempPath":"tp","file_path":"fp","message":"m"}})", "tp", "m"},
  };
  for (const auto& c : cases) {
    answer("/api/music/mergeTempAudioChunks", 200, c.reply);
    OJson m = ok("music_merge_chunks", {{"token", token}, {"fileId", "x"}, {"filename", "x"}});
    EXPECT_EQ(m["success"], true);
    EXPECT_EQ(m["file_path"], c.path) << c.reply;
    EXPECT_EQ(m["message"], c.message) << c.reply;
  }
  // The queued replies are used up, so this one comes from the fake server itself, which knows no
  // upload "none" and whose text is passed on.
  EXPECT_EQ(err("music_merge_chunks", {{"token", token}, {"fileId", "none"}, {"filename", "x"}}),
            "上传不存在或已过期");
  // Leaving out fastMode sends false, not a missing member.
  EXPECT_EQ(studio.requests_to("/api/music/mergeTempAudioChunks").back().body,
            R"({"fast_mode":false,"file_id":"none","filename":"x"})");
}

TEST_F(ChunkedUpload, StemArchives) {
  auto p = file_of_size("stems/my stems.zip", 3 * kMiB);
  OJson r = ok("music_upload_stems", {{"token", token}, {"filePath", p.string()}});
  fake::MergedAudio merged = only_merged();
  // The result is the bare path of the merged file, not a record as for audio.
  EXPECT_EQ(r, OJson(merged.temp_path));
  EXPECT_EQ(merged.data, read_file(p));
  auto chunks = studio.requests_to("/api/music/uploadTempAudioChunk");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].parts[4].content_type, "application/zip");
  // Only the last part of the path is sent, with its space kept.
  EXPECT_EQ(chunks[0].parts[4].file_name, "my stems.zip");
  EXPECT_TRUE(chunks[0].parts[2].data.starts_with("stems-"));
  EXPECT_TRUE(progress().empty());

  // An empty archive sends no chunk; the merge is asked for at once.
  studio.clear_requests();
  // The server never saw this upload, so its refusal of the merge is the error the caller gets.
  EXPECT_EQ(err("music_upload_stems", {{"token", token}, {"filePath", file_of("e.zip", "").string()}}),
            "上传不存在或已过期");
  EXPECT_TRUE(studio.requests_to("/api/music/uploadTempAudioChunk").empty());
  EXPECT_EQ(studio.requests_to("/api/music/mergeTempAudioChunks").size(), 1u);

  // Here the reply has a message, and it ends the error in place of a fixed text.
  answer("/api/music/uploadTempAudioChunk", 200, R"({"code":500,"message":"满了"})", 3);
  EXPECT_EQ(err("music_upload_stems", {{"token", token}, {"filePath", p.string()}}),
            "stems chunk 0 failed: 满了");
}

}  // namespace
}  // namespace korval::testing
