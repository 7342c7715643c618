/*
 * Binds the page's lyric-video command names to the functions that do the work. Each handler picks
 * its arguments by key, calls into the matching module and turns the outcome into a success or
 * failure answer. An export begins with the open command, whose answer is the recording's path;
 * the write commands append to a recording by path, and background encoders started at opening are
 * filed under that same path.
 */
#include "lyric_video/lyric_video_commands.h"

#include <string_view>

#include "lyric_video/footage_index.h"
#include "lyric_video/lyric_ffmpeg.h"
#include "lyric_video/pre_encode.h"
#include "lyric_video/recording_files.h"
#include "lyric_video/transcription_run.h"
#include "lyric_video/video_export.h"

namespace korval::lyric_video {
namespace {

// For commands that answer with no value: success is empty, and a failure carries the status's own
// text.
CommandResult done_or_failed(const Status& status) {
  return status ? CommandResult::ok() : CommandResult::fail(status.error());
}

// The members are filled by position, so the order here has to follow the struct's declaration.
ExportFiles export_files(const Args& a) {
  return {a.str("webmPath"), a.str("audioPath"), a.str("outputPath")};
}

}  // namespace

void bind_lyric_video_commands(CommandBindings& b) {
  b.bind("lyric_video_run", [](const CommandContext& ctx, const Args& a) {
    auto result = run_transcription(ctx, a.str("inputPath"));
    if (!result) return CommandResult::fail(result.error());
    return CommandResult::ok(to_json(*result));
  });
  // The order matters: the recording must exist first because the encoders put their files beside
  // it, and the song's encoder is started last because it attaches to the video encoder already
  // filed under the recording and does nothing when there is none.
  b.bind("lyric_export_open", [](const CommandContext& ctx, const Args& a) {
    auto path = open_recording();
    if (!path) return CommandResult::fail(path.error());
    const auto ffmpeg = find_ffmpeg(ctx);
    const PreEncodeLimits limits{ctx.settings.ffmpeg_stall_limit};
    // The picture export's storyboard, when the page knows it now: composed
    // under the recording as it comes, as the plain export's video is encoded.
    if (const auto clips = a.clips("clips"); !clips.empty())
      start_picture_pre_encode(ffmpeg, *path, clips, limits);
    else
      start_pre_encode(ffmpeg, *path, limits);
    // The song the recording will be muxed with, when the page knows it now.
    if (auto song = a.opt_str("audioPath"); song && !song->empty())
      start_song_pre_encode(ffmpeg, *path, *song);
    // The path is answered even when no encoder started, for instance when ffmpeg was not found:
    // the start functions report nothing, and encoding ahead is optional.
    return CommandResult::ok(*path);
  });
  b.bind("lyric_export_write", [](const CommandContext&, const Args& a) {
    // The bytes stay in the arguments and are passed on as a view with an explicit length, so zero
    // bytes inside the data do not cut it short.
    const Bytes& data = a.bytes("data");
    const std::string path = a.str("path");
    return done_or_failed(
        append_to_recording(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
  });
  // The same pieces posted to the recording's local address, written as
  // they arrive.
  b.bind_stream("lyric_export_write", [](const std::string& path) -> Result<std::unique_ptr<ByteStreamSink>> {
    // Adapts the recording's append handle to the stream interface and owns it, so the handle
    // lives as long as the stream does.
    struct Sink final : ByteStreamSink {
      std::unique_ptr<RecordingAppend> file;
      Status write(std::string_view bytes) override { return file->write(bytes); }
      Status finish() override { return file->finish(); }
    };
    // Opened before the sink is made: a failure is returned here, and `write` and `finish` never
    // meet a sink without a file.
    auto file = RecordingAppend::open(path);
    if (!file) return file.err();
    auto sink = std::make_unique<Sink>();
    sink->file = std::move(*file);
    return std::unique_ptr<ByteStreamSink>(std::move(sink));
  });
  b.bind("lyric_video_mux", [](const CommandContext& ctx, const Args& a) {
    return done_or_failed(
        mux_lyric_video(find_ffmpeg(ctx), export_files(a), ctx.settings.ffmpeg_stall_limit));
  });
  b.bind("lyric_picture_export", [](const CommandContext& ctx, const Args& a) {
    // Takes the same three files as the plain mux, plus the storyboard's clips.
    return done_or_failed(export_pictures(find_ffmpeg(ctx), a.clips("clips"), export_files(a),
                                          ctx.settings.ffmpeg_stall_limit));
  });
  b.bind("index_footage", [](const CommandContext& ctx, const Args& a) {
    OJson items = OJson::array();
    // A file that cannot be indexed carries its error inside its own item, so the command still
    // succeeds and the items keep the order of `paths`.
    for (const auto& item : index_footage(ctx, find_ffmpeg(ctx), a.strings("paths")))
      items.push_back(to_json(item));
    return CommandResult::ok(std::move(items));
  });
}

}  // namespace korval::lyric_video
