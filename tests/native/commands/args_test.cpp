// How each argument kind is read: accepted values, refused values and the
// exact rejection texts.
#include <gtest/gtest.h>

#include "commands/args.h"

namespace korval {
namespace {

// One row of the table below: the arguments go in as JSON text, and the whole rejection text is
// compared, so a change of wording in the reader fails here too.
struct ArgCase {
  const char* command;
  const char* args_json;
  const char* expected_error;  // empty: accepted
};

// Takes the same route for each row: look the command up, parse the text into a payload, let
// `extract_args` read it by the command's definition. An empty result stands for success. The
// command must be in the table, since its definition is dereferenced right after the lookup.
std::string extract_error(const char* command, const char* args_json) {
  const CommandDef* def = find_command(command);
  EXPECT_NE(def, nullptr) << command;
  Payload p = Payload::from_json(Json::parse(args_json));
  auto args = extract_args(*def, p);
  return args ? std::string{} : args.error();
}

// Keeps no state, so each row runs as a test of its own and a failing one does not stop the rest.
class ArgKinds : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgKinds, ReadsOrRefusesWithTheExactText) {
  const ArgCase& c = GetParam();
  EXPECT_EQ(extract_error(c.command, c.args_json), c.expected_error) << c.command << " " << c.args_json;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgKinds,
    ::testing::Values(
        // string
        ArgCase{"read_file_base64", R"({"filePath":"/a"})", ""},
        ArgCase{"read_file_base64", R"({})",
                "invalid args `filePath` for command `read_file_base64`: command read_file_base64 missing "
                "required key filePath"},
        ArgCase{
            "read_file_base64", R"({"filePath":null})",
            "invalid args `filePath` for command `read_file_base64`: invalid type: null, expected a string"},
        ArgCase{"read_file_base64", R"({"filePath":5})",
                "invalid args `filePath` for command `read_file_base64`: invalid type: integer `5`, expected "
                "a string"},
        // optional string: absent and null give no value
        ArgCase{"pick_directory", R"({})", ""}, ArgCase{"pick_directory", R"({"title":null})", ""},
        ArgCase{"pick_directory", R"({"title":""})", ""},
        ArgCase{"pick_directory", R"({"title":true})",
                "invalid args `title` for command `pick_directory`: invalid type: boolean `true`, expected a "
                "string"},
        // integer
        ArgCase{"get_pack", R"({"token":"t","id":-7})", ""},
        ArgCase{"get_pack", R"({"token":"t","id":"12"})",
                "invalid args `id` for command `get_pack`: invalid type: string \"12\", expected i64"},
        ArgCase{"get_pack", R"({"token":"t","id":5.5})",
                "invalid args `id` for command `get_pack`: invalid type: floating point `5.5`, expected i64"},
        ArgCase{
            "get_pack", R"({"token":"t","id":1e3})",
            "invalid args `id` for command `get_pack`: invalid type: floating point `1000.0`, expected i64"},
        ArgCase{"get_pack", R"({"token":"t","id":9223372036854775808})",
                "invalid args `id` for command `get_pack`: invalid value: integer `9223372036854775808`, "
                "expected i64"},
        // first missing key in reading order
        ArgCase{"get_pack", R"({})",
                "invalid args `token` for command `get_pack`: command get_pack missing required key token"},
        // count
        ArgCase{"upload_preview",
                R"({"token":"t","filePath":"f","packId":1,"trackIndex":18446744073709551615})", ""},
        ArgCase{"upload_preview", R"({"token":"t","filePath":"f","packId":1,"trackIndex":-1})",
                "invalid args `trackIndex` for command `upload_preview`: invalid value: integer `-1`, "
                "expected u64"},
        // small count
        ArgCase{"generate_previews", R"({"folderPath":"f","startSec":4294967295,"durationSec":0})", ""},
        ArgCase{"generate_previews", R"({"folderPath":"f","startSec":4294967296,"durationSec":0})",
                "invalid args `startSec` for command `generate_previews`: invalid value: integer "
                "`4294967296`, expected u32"},
        // optional small count, optional number
        ArgCase{"midi_lm_generate", R"({"genre":"g","bars":null,"bpm":null})", ""},
        ArgCase{"midi_lm_generate", R"({"genre":"g","bars":8,"bpm":92.5,"temperature":1})", ""},
        ArgCase{
            "midi_lm_generate", R"({"genre":"g","bpm":"fast"})",
            "invalid args `bpm` for command `midi_lm_generate`: invalid type: string \"fast\", expected f64"},
        // boolean, optional boolean
        ArgCase{"index_sample_library", R"({"root":"r","incremental":false})", ""},
        ArgCase{"index_sample_library", R"({"root":"r","incremental":1})",
                "invalid args `incremental` for command `index_sample_library`: invalid type: integer `1`, "
                "expected a boolean"},
        ArgCase{"music_merge_chunks", R"({"token":"t","fileId":"f","filename":"n"})", ""},
        // bytes
        ArgCase{"write_file_bytes", R"({"filePath":"p","data":[0,255]})", ""},
        ArgCase{
            "write_file_bytes", R"({"filePath":"p","data":[0,256]})",
            "invalid args `data` for command `write_file_bytes`: invalid value: integer `256`, expected u8"},
        ArgCase{
            "write_file_bytes", R"({"filePath":"p","data":[-1]})",
            "invalid args `data` for command `write_file_bytes`: invalid value: integer `-1`, expected u8"},
        ArgCase{"write_file_bytes", R"({"filePath":"p","data":"AAEC"})",
                "invalid args `data` for command `write_file_bytes`: invalid type: string \"AAEC\", expected "
                "a sequence"},
        // list of strings, list of integers, map of strings
        ArgCase{"midi_lm_import_midi", R"({"genre":"g","files":["a","b"]})", ""},
        ArgCase{"midi_lm_import_midi", R"({"genre":"g","files":["a",1]})",
                "invalid args `files` for command `midi_lm_import_midi`: invalid type: integer `1`, expected "
                "a string"},
        ArgCase{"contract_confirm_batch", R"({"token":"t","contractIds":[1,-2]})", ""},
        ArgCase{"contract_confirm_batch", R"({"token":"t","contractIds":[1.5]})",
                "invalid args `contractIds` for command `contract_confirm_batch`: invalid type: floating "
                "point `1.5`, expected i64"},
        ArgCase{"suno_http_request", R"({"url":"u","method":"GET","headers":{"A":"b"}})", ""},
        ArgCase{"suno_http_request", R"({"url":"u","method":"GET","headers":{"A":1}})",
                "invalid args `headers` for command `suno_http_request`: invalid type: integer `1`, expected "
                "a string"},
        ArgCase{
            "suno_http_request", R"({"url":"u","method":"GET","headers":[]})",
            "invalid args `headers` for command `suno_http_request`: invalid type: sequence, expected a map"},
        // JSON value: null is a value, absence is not
        ArgCase{"save_pack", R"({"token":"t","data":null})", ""},
        ArgCase{"save_pack", R"({"token":"t"})",
                "invalid args `data` for command `save_pack`: command save_pack missing required key data"},
        // picture clips
        ArgCase{
            "lyric_picture_export",
            R"({"webmPath":"w","audioPath":"a","outputPath":"o","clips":[{"path":"","duration":1,"inPoint":0,"sourceDuration":2.5}]})",
            ""},
        ArgCase{"lyric_picture_export",
                R"({"webmPath":"w","audioPath":"a","outputPath":"o","clips":[{"path":""}]})",
                "invalid args `clips` for command `lyric_picture_export`: missing field `inPoint`"},
        // a clip may be an array in field order
        ArgCase{"lyric_picture_export",
                R"({"webmPath":"w","audioPath":"a","outputPath":"o","clips":[[" ",0,1,2.5]]})", ""},
        ArgCase{"lyric_picture_export",
                R"({"webmPath":"w","audioPath":"a","outputPath":"o","clips":[[" ",0,1]]})",
                "invalid args `clips` for command `lyric_picture_export`: invalid length 3, expected struct "
                "PictureExportClip with 4 elements"},
        // extra keys are ignored
        ArgCase{"open_path", R"({"path":"/","extra":[1,2,3]})", ""},
        // a NUL would cut a path short where the system reads it, wherever the text sits
        ArgCase{"delete_clip_files", R"({"files":["/d/important-notes.txt\u0000.mp3"]})",
                "invalid args `files` for command `delete_clip_files`: 含有空字符（U+0000），已拒绝"},
        ArgCase{"delete_clip_files", R"({"dir":"/d\u0000/x","files":[]})",
                "invalid args `dir` for command `delete_clip_files`: 含有空字符（U+0000），已拒绝"},
        ArgCase{"read_file_base64", R"({"filePath":"/a.txt\u0000.mp3"})",
                "invalid args `filePath` for command `read_file_base64`: 含有空字符（U+0000），已拒绝"},
        ArgCase{"music_submit_batch", R"({"token":"t","data":[{"path":"/a\u0000.mp3"}]})",
                "invalid args `data` for command `music_submit_batch`: 含有空字符（U+0000），已拒绝"},
        ArgCase{"suno_http_request", R"({"url":"u","method":"GET","headers":{"A\u0000":"b"}})",
                "invalid args `headers` for command `suno_http_request`: 含有空字符（U+0000），已拒绝"},
        ArgCase{"read_file_base64", R"({"filePath":"/a\\u0000.mp3"})", ""}));

// Bodies nested `levels` deep: [[[...]]].
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Depth is counted from the argument's own value, not from the object that holds the arguments:
// `nested(128)` passes although that outer object wraps it once more.
TEST(Args, ValuesNestedPastTheLimitAreRefusedBeforeAnythingWalksThem) {
  const std::string too_deep =
      "invalid args `data` for command `music_submit_batch`: nested deeper than 128 levels";
  // 128 and 129 pin the limit from both sides. 50000 is far past it, deep enough that a reader
  // recursing once per level could run out of stack, so the refusal has to come first.
  const std::pair<std::size_t, std::string> cases[] = {
      {1, ""}, {128, ""}, {129, too_deep}, {50000, too_deep}};
  for (const auto& [levels, expected] : cases) {
    // Kept in a named string because `extract_error` takes a bare pointer, which has to stay valid
    // through the call.
    const std::string args = R"({"token":"t","data":)" + nested(levels) + "}";
    EXPECT_EQ(extract_error("music_submit_batch", args.c_str()), expected) << levels;
  }
  // Objects count as levels too, and any argument of a command is checked.
  std::string objects = "1";
  // Each pass wraps the text so far in one more object, so 200 passes give 200 levels, well past
  // 128. Two passes would give {"a":{"a":1}}.
  for (int i = 0; i < 200; ++i) objects = "{\"a\":" + objects + "}";
  // The other arguments are present and well formed, which leaves the depth of `worksList` as the
  // one thing to refuse.
  const std::string args =
      R"({"token":"t","publishType":"p","partnerSiteIds":[],"worksList":)" + objects + "}";
  EXPECT_EQ(extract_error("contract_generate_batch", args.c_str()),
            "invalid args `worksList` for command `contract_generate_batch`: nested deeper than 128 levels");
}

// A raw payload carries bytes instead of keys, so no argument can be looked up in it. The refusal
// names the key that was being read, here `path`.
TEST(Args, RawBytePayloadIsRefusedForKeyedArguments) {
  const CommandDef* def = find_command("open_path");
  Payload p;
  // The flag alone makes the payload raw; no bytes are needed, because the refusal comes without
  // them.
  p.is_raw = true;
  EXPECT_EQ(extract_args(*def, p).error(),
            "invalid args `path` for command `open_path`: command open_path expected a value for key path "
            "but the IPC "
            "call used a bytes payload");
  // A command without arguments does not look at the payload.
  Payload raw;
  raw.is_raw = true;
  // `get_version` takes no arguments, so there is no key to look up and the same flag does no
  // harm.
  EXPECT_TRUE(extract_args(*find_command("get_version"), raw).has_value());
}

// Bytes can arrive in two forms: as a list of numbers, or as an object whose `$korvalBlob` is an
// index into the payload's `blobs`. Code that asks for `bytes("data")` must get the same content
// from both.
TEST(Args, ByteBlobsAndNumberListsGiveTheSameBytes) {
  const CommandDef* def = find_command("write_file_bytes");
  Payload blob = Payload::from_json(Json::parse(R"({"filePath":"p","data":{"$korvalBlob":0}})"));
  // Index 0 in the JSON above refers to this entry, so it has to be in place before `extract_args`
  // runs.
  blob.blobs.push_back(Bytes{1, 2, 250});
  Payload list = Payload::from_json(Json::parse(R"({"filePath":"p","data":[1,2,250]})"));
  auto a = extract_args(*def, blob), b = extract_args(*def, list);
  // Both results must hold values before the next line reads through them; an ASSERT leaves the
  // test here, where an EXPECT would go on.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->bytes("data"), b->bytes("data"));
  // Index 3 points past the end, as this payload has no blobs at all. That must come back as an
  // error and not as a read outside the list.
  Payload dangling = Payload::from_json(Json::parse(R"({"filePath":"p","data":{"$korvalBlob":3}})"));
  auto refused = extract_args(*def, dangling);
  ASSERT_FALSE(refused);
  // Asks only that some text is given; the exact wording is left open here, unlike in the table.
  EXPECT_NE(refused.error(), "");
}

}  // namespace
}  // namespace korval
