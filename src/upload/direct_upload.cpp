/*
 * Streams an audio file from disk to the object store under a one-time credential, and separately
 * hands the credential reply itself to a caller. An upload checks the file's size, requests the
 * credential, then posts the form; a step that fails ends the command with its own error. The
 * credential's key goes to the progress reader and is the last fallback for the returned path.
 */
#include "upload/direct_upload.h"

#include "platform/directory.h"
#include "platform/os_error.h"
#include "upload/direct_credential.h"
#include "upload/path_names.h"
#include "upload/temp_audio_result.h"
#include "upload/upload_progress.h"

namespace korval::upload {

CommandResult get_direct_upload_token(const CommandContext& ctx, const std::string& token,
                                      const std::string& filename,
                                      const std::optional<std::string>& category) {
  // Only an absent category becomes "audio"; an empty one is sent as it is.
  auto data = request_direct_upload_token(ctx, token, filename, category.value_or("audio"));
  if (!data) return CommandResult::fail(data.error());
  return CommandResult::ok(to_answer(*data));
}

std::string audio_content_type(const std::string& file_path) {
  const std::string ext = lower_extension(file_path);
  if (ext == "flac") return "audio/flac";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "wav") return "audio/wav";
  if (ext == "m4a") return "audio/mp4";
  if (ext == "aac") return "audio/aac";
  // An unknown or missing extension does not stop the upload.
  return "application/octet-stream";
}

CommandResult upload_audio_direct(const CommandContext& ctx, const std::string& token,
                                  const std::string& file_path) {
  const std::string upload_name = last_path_component(file_path).value_or("audio.mp3");
  const auto found_size = platform::file_size(file_path);
  if (!found_size) return CommandResult::fail(found_size.error());
  const std::uint64_t size = *found_size;
  // Tested before the credential is requested, so an empty file does not use one up.
  if (size == 0) return CommandResult::fail("音频文件为空");

  auto cred =
      usable_direct_upload_token(ctx, token, upload_name, "audio", "七牛直传未启用", "七牛直传凭证不完整");
  if (!cred) return CommandResult::fail(cred.error());

  // The file goes out from disk in pieces, never whole in memory; the
  // client opens it before connecting, so an unreadable file fails with the
  // system's text and nothing is sent.
  UploadProgressReader progress(ctx, file_path, cred->key, size);
  // The callback holds `progress` by reference, so the reader has to outlive this call.
  auto stored_key = post_to_object_store(
      ctx, *cred, http::FilePart{"file", file_path, upload_name, audio_content_type(file_path)},
      "七牛直传失败", [&progress](const http::Progress& p) { return progress.on_transfer(p); });
  if (!stored_key) return CommandResult::fail(stored_key.error());

  TempAudioResult result;
  // The credential's address wins, then the key the store answered with, then the key that was
  // requested.
  result.file_path = !cred->file_url.empty() ? cred->file_url : stored_key->value_or(cred->key);
  result.message = "direct qiniu upload ok";
  return CommandResult::ok(temp_audio_result_json(result));
}

}  // namespace korval::upload
