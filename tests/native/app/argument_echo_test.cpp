// A path, a name or an address of any size given to any command: the error
// text that answers it stays a few hundred characters, and still names the
// argument by its start where it names it at all. Every command that takes
// one is called through the real dispatcher with it 1 MiB long and the other
// arguments well-formed; the inputs a command checks before the one under
// test exist, so the call reaches the place that reads it. Nothing listens
// at the server's address, so every request fails at once.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "app/bind_all_commands.h"
#include "plain_arguments.h"
#include "base/text_util.h"
#include "support/recording_events.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace korval::app {
namespace {

namespace fs = std::filesystem;

// Longer than any path the system takes, far longer than any error text.
const std::string kTail(std::size_t{1} << 20, 'a');
constexpr const char* kStart = "echo-start-";
// What an error text may take at most: a few quoted arguments and their words.
constexpr std::size_t kShortText = 4096;

// Credentials and data: no path, name or address.
const std::set<std::string> kNotNames = {"token", "apiKey", "password", "coverBase64", "body", "headers"};

// How the huge argument is shaped.
enum class Shape {
  Absolute,   // a path in the test's folder
  Relative,   // a name, or a path without its folder
  Address,    // https://127.0.0.1:9/…
  WrongKind,  // a text where the table's kind is another (a number, a flag, bytes)
};

// What the command answers.
enum class Answer {
  Quoted,    // fails, the text naming the argument by its start
  Short,     // fails with a text that does not name it
  Succeeds,  // does not fail on it (explained in the row)
};

struct Row {
  const char* command;
  const char* key;
  Shape shape;
  Answer answer;
  // Arguments that must be other than the well-formed defaults for the call
  // to reach the one under test ("song", "recording", "songs": the fixture's).
  std::map<std::string, Json> given = {};
};

struct Fixture {
  testing::IsolatedHome home;
  fs::path song, recording, songs_folder;
  Fixture() {
    const testing::TempDir& dir = home.dir();
    // Scripts are looked for before their input is read.
    dir.write("scripts/local_stem_separate.py", "raise SystemExit(1)\n");
    dir.write("scripts/local_lyric_video.py", "raise SystemExit(1)\n");
    song = dir.write("in/song.mp3", "not really a song");
    recording = dir.write("in/take.webm", "not really a recording");
    songs_folder = dir.write("songs/a.mp3", "not really a song").parent_path();
  }
  Json value_of(const Json& given) const {
    if (given == "song") return song.string();
    if (given == "recording") return recording.string();
    if (given == "songs") return songs_folder.string();
    return given;
  }
};

const Row kRows[] = {
    {"list_audio_files_in_dir", "dir", Shape::Absolute, Answer::Short},
    {"open_path", "path", Shape::Absolute, Answer::Quoted},
    {"open_path", "path", Shape::Relative, Answer::Quoted},
    // The title and the suggested names go to the dialog, which the test cancels.
    {"pick_directory", "title", Shape::Relative, Answer::Succeeds},
    {"pick_save_audio_path", "suggestedName", Shape::Relative, Answer::Succeeds},
    {"pick_save_midi_path", "suggestedName", Shape::Relative, Answer::Succeeds},
    {"pick_save_video_path", "suggestedName", Shape::Relative, Answer::Succeeds},
    {"read_file_base64", "filePath", Shape::Absolute, Answer::Short},
    // Stored as given.
    {"save_config", "username", Shape::Relative, Answer::Succeeds},
    {"write_file_bytes", "filePath", Shape::Absolute, Answer::Short},
    {"write_file_bytes", "filePath", Shape::Relative, Answer::Quoted},
    {"apply_file_update", "manifestUrl", Shape::Address, Answer::Quoted},
    {"apply_update", "installerPath", Shape::Absolute, Answer::Short},
    // Only files the program marked as its clips are deleted; anything else is passed over.
    {"delete_clip_files", "dir", Shape::Absolute, Answer::Succeeds},
    {"delete_clip_files", "files", Shape::Absolute, Answer::Succeeds},
    {"download_update", "downloadUrl", Shape::Address, Answer::Quoted},
    {"generate_previews", "folderPath", Shape::Absolute, Answer::Short},
    {"generate_previews", "outputDir", Shape::Absolute, Answer::Short, {{"folderPath", "songs"}}},
    {"generate_previews", "outputDir", Shape::Relative, Answer::Quoted, {{"folderPath", "songs"}}},
    {"login", "username", Shape::Relative, Answer::Short},
    {"upload_cover", "filePath", Shape::Absolute, Answer::Short},
    {"upload_preview", "filePath", Shape::Absolute, Answer::Short},
    {"contract_generate_batch", "publishType", Shape::Relative, Answer::Short},
    {"contract_generate_batch", "contractScene", Shape::Relative, Answer::Short},
    {"contract_generate_batch", "trackType", Shape::Relative, Answer::Short},
    {"contract_generate_batch", "saleType", Shape::Relative, Answer::Short},
    {"contract_open_pdf", "pdfUrl", Shape::Address, Answer::Quoted},
    {"contract_open_pdf_async", "pdfUrl", Shape::Address, Answer::Quoted},
    {"music_calc_chunks", "filePath", Shape::Absolute, Answer::Short},
    {"music_get_direct_upload_token", "filename", Shape::Relative, Answer::Short},
    {"music_get_direct_upload_token", "category", Shape::Relative, Answer::Short},
    // Both go in the request's address, which the failure quotes.
    {"music_get_my_music", "status", Shape::Relative, Answer::Quoted},
    {"music_get_upload_status", "fileId", Shape::Relative, Answer::Quoted},
    {"music_merge_chunks", "fileId", Shape::Relative, Answer::Short},
    {"music_merge_chunks", "filename", Shape::Relative, Answer::Short},
    {"music_read_audio_meta", "filePath", Shape::Absolute, Answer::Short},
    {"music_upload_audio_chunk", "filePath", Shape::Absolute, Answer::Short},
    {"music_upload_audio_chunk",
     "fileId",
     Shape::Relative,
     Answer::Short,
     {{"filePath", "song"}, {"chunkIndex", 0}}},
    {"music_upload_audio_direct", "filePath", Shape::Absolute, Answer::Short},
    {"music_upload_audio_file", "filePath", Shape::Absolute, Answer::Short},
    {"music_upload_auth_file", "filePath", Shape::Absolute, Answer::Short},
    {"music_upload_cover", "filePath", Shape::Absolute, Answer::Short},
    {"music_upload_cover_base64_direct", "filename", Shape::Relative, Answer::Short},
    {"music_upload_stems", "filePath", Shape::Absolute, Answer::Short},
    {"stem_sep_run", "inputPath", Shape::Absolute, Answer::Quoted},
    {"stem_sep_run", "model", Shape::Relative, Answer::Quoted, {{"inputPath", "song"}}},
    {"stem_sep_run", "device", Shape::Relative, Answer::Quoted, {{"inputPath", "song"}}},
    {"stem_sep_switch_torch", "backend", Shape::Relative, Answer::Short},
    {"ace_upload_source", "filePath", Shape::Absolute, Answer::Short},
    // The address is checked after the save dialog, which the test cancels.
    {"download_audio_file", "audioUrl", Shape::Address, Answer::Short},
    {"download_audio_file", "suggestedName", Shape::Relative, Answer::Short},
    {"download_audio_to_path", "audioUrl", Shape::Address, Answer::Quoted},
    {"download_audio_to_path", "filePath", Shape::Absolute, Answer::Short},
    {"download_audio_to_path", "filePath", Shape::Relative, Answer::Quoted},
    {"suno_http_request", "url", Shape::Address, Answer::Quoted},
    {"suno_http_request", "method", Shape::Relative, Answer::Short},
    {"suno_upload_audio_file", "filePath", Shape::Absolute, Answer::Short},
    {"index_sample_library", "root", Shape::Absolute, Answer::Quoted},
    // A genre name is cut to a few dozen characters before it names a folder.
    {"midi_lm_corpus", "genre", Shape::Relative, Answer::Succeeds},
    {"midi_lm_generate", "genre", Shape::Relative, Answer::Short},
    {"midi_lm_import_midi", "genre", Shape::Relative, Answer::Succeeds},
    // Only MIDI files that exist are imported.
    {"midi_lm_import_midi", "files", Shape::Absolute, Answer::Succeeds},
    {"midi_lm_list_songs", "dir", Shape::Absolute, Answer::Short},
    {"midi_lm_train", "genre", Shape::Relative, Answer::Short},
    {"midi_lm_write_song_midi", "genre", Shape::Relative, Answer::Succeeds},
    {"midi_lm_write_song_midi", "songStem", Shape::Relative, Answer::Short},
    {"send_midi_to_fl", "fileName", Shape::Relative, Answer::Short},
    {"set_sample_library_root", "root", Shape::Absolute, Answer::Quoted},
    // Each file's own failure is a fixed text; the answer gives each path back as data.
    {"index_footage", "paths", Shape::Absolute, Answer::Succeeds},
    // The song and the storyboard are encoded early on their own; a failure
    // there leaves the export to encode them itself.
    {"lyric_export_open", "audioPath", Shape::Absolute, Answer::Succeeds},
    {"lyric_export_open", "clips", Shape::Absolute, Answer::Succeeds},
    {"lyric_export_write", "path", Shape::Absolute, Answer::Short},
    {"lyric_picture_export", "webmPath", Shape::Absolute, Answer::Quoted},
    {"lyric_picture_export", "audioPath", Shape::Absolute, Answer::Quoted, {{"webmPath", "recording"}}},
    {"lyric_picture_export",
     "outputPath",
     Shape::Absolute,
     Answer::Short,
     {{"webmPath", "recording"}, {"audioPath", "song"}}},
    {"lyric_picture_export",
     "clips",
     Shape::Absolute,
     Answer::Quoted,
     {{"webmPath", "recording"}, {"audioPath", "song"}}},
    {"lyric_video_mux", "webmPath", Shape::Absolute, Answer::Quoted},
    {"lyric_video_mux", "audioPath", Shape::Absolute, Answer::Quoted, {{"webmPath", "recording"}}},
    {"lyric_video_mux",
     "outputPath",
     Shape::Absolute,
     Answer::Short,
     {{"webmPath", "recording"}, {"audioPath", "song"}}},
    {"lyric_video_run", "inputPath", Shape::Absolute, Answer::Quoted},
    // The reader of every command's arguments names a value of the wrong kind.
    {"get_pack", "id", Shape::WrongKind, Answer::Quoted},
    {"upload_preview", "trackIndex", Shape::WrongKind, Answer::Quoted},
    {"music_get_my_music", "page", Shape::WrongKind, Answer::Quoted},
    {"midi_lm_generate", "bpm", Shape::WrongKind, Answer::Quoted},
    {"index_sample_library", "incremental", Shape::WrongKind, Answer::Quoted},
    {"write_file_bytes", "data", Shape::WrongKind, Answer::Quoted},
    {"contract_confirm_batch", "contractIds", Shape::WrongKind, Answer::Quoted},
    {"lyric_picture_export", "clips", Shape::WrongKind, Answer::Quoted},
};

const ArgSpec* spec_of(const CommandDef& def, std::string_view key) {
  for (std::size_t i = 0; i < def.arg_count(); ++i) {
    if (def.args[i].key == key) return &def.args[i];
  }
  return nullptr;
}

bool takes_text(ArgKind kind) {
  return kind == ArgKind::String || kind == ArgKind::OptString || kind == ArgKind::StringList ||
         kind == ArgKind::PictureClips || kind == ArgKind::OptPictureClips;
}

Json clip(const Json& path, const Json& duration = 1) {
  return Json{{"path", path}, {"inPoint", 0}, {"duration", duration}, {"sourceDuration", 1}};
}

Json huge_value(const ArgSpec& spec, Shape shape, const std::string& text) {
  if (shape == Shape::WrongKind) {
    switch (spec.kind) {
      case ArgKind::Bytes:
      case ArgKind::IntegerList: return Json::array({text});
      case ArgKind::PictureClips:
      case ArgKind::OptPictureClips: return Json::array({clip("", text)});
      default: return text;
    }
  }
  switch (spec.kind) {
    case ArgKind::StringList: return Json::array({text});
    case ArgKind::PictureClips:
    case ArgKind::OptPictureClips: return Json::array({clip(text)});
    default: return text;
  }
}

std::string huge_text(Shape shape, const fs::path& dir) {
  switch (shape) {
    case Shape::Absolute: return (dir / kStart).string() + kTail;
    case Shape::Address: return std::string("https://127.0.0.1:9/") + kStart + kTail;
    default: return kStart + kTail;
  }
}

const char* answer_name(Answer a) {
  return a == Answer::Quoted ? "quoted" : a == Answer::Short ? "short" : "succeeds";
}

TEST(ArgumentEcho, EveryPathOrNameOfAnySizeGetsAShortErrorText) {
  Fixture f;
  CommandContext ctx;
  ctx.settings.server_url = "http://127.0.0.1:9";              // nothing listens: requests fail at once
  ctx.dialogs = std::make_shared<testing::ScriptedDialogs>();  // every dialog is cancelled
  ctx.resource_dir = f.home.dir().path();
  ctx.request_exit = [](int) {};
  testing::CommandHarness h(bind_all_commands(), ctx);

  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.key);
    const CommandDef* def = find_command(row.command);
    ASSERT_NE(def, nullptr);
    const ArgSpec* spec = spec_of(*def, row.key);
    ASSERT_NE(spec, nullptr);
    const std::string text = huge_text(row.shape, f.home.dir().path());
    Json args = Json::object();
    for (std::size_t i = 0; i < def->arg_count(); ++i) {
      const ArgSpec& other = def->args[i];
      if (auto given = row.given.find(other.key); given != row.given.end()) {
        args[other.key] = f.value_of(given->second);
      } else if (Json v = plain_argument(other.kind, other.key, f.home.dir().path().string(), false, true);
                 !v.is_null()) {
        args[other.key] = std::move(v);
      }
    }
    args[row.key] = huge_value(*spec, row.shape, text);
    const std::size_t events_before = h.events().events().size();

    auto r = h.call(row.command, args);
    ASSERT_TRUE(r.has_value());
    const std::string error = r->is_ok() ? std::string() : r->error();
    // Checked first, so that a failure here never prints a megabyte.
    if (error.size() >= kShortText) {
      ADD_FAILURE() << error.size() << " characters: " << error.substr(0, 200) << "…";
      continue;
    }
    const Answer answer = r->is_ok()                                             ? Answer::Succeeds
                          : error.find(text.substr(0, 100)) != std::string::npos ? Answer::Quoted
                                                                                 : Answer::Short;
    EXPECT_STREQ(answer_name(answer), answer_name(row.answer)) << error;
    // The texts the user reads while the command works are as short.
    const auto events = h.events().events();
    for (std::size_t i = events_before; i < events.size(); ++i) {
      const auto message = events[i].payload.find("message");
      if (message != events[i].payload.end() && message->is_string()) {
        EXPECT_LT(message->get_ref<const std::string&>().size(), kShortText) << events[i].name;
      }
    }
  }
}

// A path the system takes (near PATH_MAX) is quoted by its start too where
// ffmpeg's own text names an input: ffmpeg reads each input by its held
// descriptor, and the failure gives the input its own name back.
TEST(ArgumentEcho, FfmpegsTextNamesAnInputByTheStartOfItsPath) {
  testing::IsolatedHome home;
  fs::path folder = home.dir().path() / kStart;
  while (folder.string().size() < 3500) folder /= std::string(200, 'b');
  fs::create_directories(folder);
  const fs::path recording = folder / "take.webm";
  const fs::path song = folder / "song.mp3";
  testing::TempDir out;
  {
    std::ofstream(recording) << "not really a recording";
    std::ofstream(song) << "not really a song";
  }
  CommandContext ctx;
  ctx.resource_dir = home.dir().path();
  testing::CommandHarness h(bind_all_commands(), ctx);
  auto r = h.call("lyric_video_mux", Json{{"webmPath", recording.string()},
                                          {"audioPath", song.string()},
                                          {"outputPath", (out / "video.mp4").string()}});
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->is_ok());
  const std::string& error = r->error();
  EXPECT_LT(error.size(), 2000u) << error;
  EXPECT_NE(error.find(recording.string().substr(0, kQuotedArgumentChars) + "…"), std::string::npos) << error;
  EXPECT_EQ(error.find("/proc/self/fd/"), std::string::npos) << error;
}

// The table above holds every path, name and address argument of every command.
TEST(ArgumentEcho, TheTableHoldsEveryPathOrNameArgument) {
  std::set<std::pair<std::string, std::string>> rows;
  for (const Row& row : kRows) rows.emplace(row.command, row.key);
  for (const auto& def : command_table()) {
    for (std::size_t i = 0; i < def.arg_count(); ++i) {
      const ArgSpec& spec = def.args[i];
      if (!takes_text(spec.kind) || kNotNames.count(spec.key) != 0) continue;
      EXPECT_EQ(rows.count({def.name, spec.key}), 1u) << def.name << " " << spec.key;
    }
  }
}

}  // namespace
}  // namespace korval::app
