/*
 * Connects command names to the functions that do the work. Each handler captures nothing: it
 * reads its arguments by key, passes them on in the order the function expects, and returns that
 * function's result. The names and keys are plain strings that must match what callers send, so a
 * changed spelling breaks a command without the compiler noticing.
 */
#include "upload/upload_commands.h"

#include "upload/audio_meta.h"
#include "upload/chunked_upload.h"
#include "upload/cover_upload.h"
#include "upload/direct_upload.h"
#include "upload/genres.h"
#include "upload/submissions.h"

namespace korval::upload {
namespace {

// Adapts the tag reader, which gives a value or an error, to a command result: the error text
// becomes the failure, the record becomes JSON.
CommandResult audio_meta_answer(const std::string& path) {
  auto meta = read_audio_meta(path);
  if (!meta) return CommandResult::fail(meta.error());
  return CommandResult::ok(audio_meta_json(*meta));
}

}  // namespace

// The two local aliases only shorten the handler signatures below.
void bind_upload_commands(CommandBindings& b) {
  using C = const CommandContext&;
  using A = const Args&;
  b.bind("music_get_direct_upload_token", [](C c, A a) {
    // The category is read as optional, unlike the token and file name. Note the key is "filename"
    // in lower case, while path keys are written "filePath".
    return get_direct_upload_token(c, a.str("token"), a.str("filename"), a.opt_str("category"));
  });
  b.bind("music_upload_audio_direct",
         [](C c, A a) { return upload_audio_direct(c, a.str("token"), a.str("filePath")); });
  b.bind("music_upload_cover_base64_direct", [](C c, A a) {
    return upload_cover_base64_direct(c, a.str("token"), a.str("coverBase64"), a.str("filename"));
  });
  b.bind("music_upload_cover",
         [](C c, A a) { return upload_cover_file(c, a.str("token"), a.str("filePath")); });
  // Works from the local path alone, so the context is left unnamed and no token is read; reading
  // audio tags does the same.
  b.bind("music_calc_chunks", [](C, A a) { return calc_chunks(a.str("filePath")); });
  b.bind("music_upload_audio_chunk", [](C c, A a) {
    return upload_audio_chunk(c, a.str("token"), a.str("filePath"), a.u64("chunkIndex"), a.u64("totalChunks"),
                              a.str("fileId"));
  });
  // Status and chunk upload read the same `fileId` and `totalChunks` keys, and the merge reads
  // `fileId` again, so one upload's calls can share these values.
  b.bind("music_get_upload_status", [](C c, A a) {
    return get_upload_status(c, a.str("token"), a.str("fileId"), a.u64("totalChunks"));
  });
  b.bind("music_merge_chunks", [](C c, A a) {
    return merge_chunks(c, a.str("token"), a.str("fileId"), a.str("filename"), a.opt_bool("fastMode"));
  });
  b.bind("music_upload_audio_file",
         [](C c, A a) { return upload_audio_file(c, a.str("token"), a.str("filePath")); });
  b.bind("music_upload_stems", [](C c, A a) { return upload_stems(c, a.str("token"), a.str("filePath")); });
  b.bind("music_read_audio_meta", [](C, A a) { return audio_meta_answer(a.str("filePath")); });
  b.bind("music_get_genres", [](C c, A a) { return get_genres(c, a.str("token")); });
  b.bind("music_get_my_music",
         [](C c, A a) { return get_my_music(c, a.str("token"), a.u64("page"), a.str("status")); });
  // The page's JSON is handed over whole; submit_batch posts it as the request body.
  b.bind("music_submit_batch", [](C c, A a) { return submit_batch(c, a.str("token"), a.json("data")); });
  b.bind("music_submit_original",
         [](C c, A a) { return submit_original(c, a.str("token"), a.json("data")); });
  b.bind("music_submit_original_isrc",
         [](C c, A a) { return submit_original_isrc(c, a.str("token"), a.i64("trackId"), a.json("data")); });
  b.bind("music_batch_process_audio",
         [](C c, A a) { return batch_process_audio(c, a.str("token"), a.json("files")); });
  b.bind("music_upload_auth_file",
         [](C c, A a) { return upload_auth_file(c, a.str("token"), a.str("filePath")); });
}

}  // namespace korval::upload
