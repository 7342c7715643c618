// Generation: the script runs to its end; its first JSON line is the answer.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/text_util.h"
#include "base/utf8.h"
#include "midi_lm/model_launch.h"
#include "midi_lm/model_runs.h"
#include "midi_lm/script_output.h"
#include "platform/directory.h"
#include "platform/os_error.h"
#include "platform/output_files.h"
#include "platform/piped_child.h"

namespace fs = std::filesystem;

namespace korval::midi_lm {
namespace {

// A missing member and one that is not a string both read as empty, so callers need no type check.
std::string text_member(const Json& line, const char* key) {
  auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Each run writes a file of its own, created here before the script starts:
// runs within one second (or at once) named by the clock alone would write
// one file, each replacing the last.
Result<fs::path> reserve_output(const GenreFolders& folders) {
  std::error_code ec;
  fs::create_directories(folders.out, ec);
  if (ec) return platform::os_failure(ec);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The first try for genre "jazz" at second 1700000000 is jazz-1700000000.mid; if that name is
  // taken, n = 2 gives jazz-1700000000-2.mid.
  return platform::create_unique_file(folders.out, [&](unsigned n) {
    return n == 1 ? fmt::format("{}-{}.mid", folders.genre, now)
                  : fmt::format("{}-{}-{}.mid", folders.genre, now, n);
  });
}

// Deletes the reserved file on scope exit unless `keep` was set, which covers each early return of
// the generation without a clean-up of its own.
struct OutputRemover {
  fs::path path;
  bool keep = false;
  ~OutputRemover() {
    if (!keep) (void)platform::remove_file(path.string());
  }
};

}  // namespace

// No request means 32 bars; others are pulled into 8 to 128, so 0 becomes 8 and 500 becomes 128.
std::uint64_t generation_bars(std::optional<std::uint64_t> asked) {
  return asked ? std::clamp<std::uint64_t>(*asked, 8, 128) : 32;
}

// Checks for a trained model and a launcher first, so that a refusal leaves no output file and
// starts no process. Then it reserves the file, runs the script to its end, and judges the exit
// code before the answer.
Result<GenerateResult> generate_from_genre(const CommandContext& ctx, const std::string& genre,
                                           const GenerateRequest& request) {
  auto record = read_genre_status(ctx, genre);
  if (!record) return record.err();
  if (!record->has_model) return Err("请先完成本流派 CPU 训练");
  auto launch = find_model_launch(ctx);
  if (!launch) return launch.err();

  auto reserved = reserve_output(record->folders);
  if (!reserved) return Err(fmt::format("无法生成：{}", reserved.error()));
  const fs::path out = *reserved;
  // A run that gives no MIDI leaves no empty file behind.
  OutputRemover remover{out};
  // The script gets the reserved path as its target. An absent tempo is passed as 0 and an absent
  // temperature as 1.05.
  auto started = platform::PipedChild::start(
      generation_command(*launch, record->folders, out, generation_bars(request.bars),
                         request.bpm.value_or(0), request.temperature.value_or(1.05)),
      platform::ChildInput::DevNull);
  if (!started) return Err(fmt::format("无法生成：{}", started.error()));
  platform::PipedChild& child = **started;
  platform::ErrorCollector errors(child.release_stderr());

  std::optional<Json> answer;
  auto read = read_script_lines(child, ctx.settings.stem_sep.reply_silence_limit, "生成",
                                [&](const std::string& text) {
                                  if (answer)
                                    return;  // read on to the end, so the script never blocks on its output
                                  const std::string_view trimmed = trim_unicode_whitespace(text);
                                  if (trimmed.empty()) return;
                                  // Lines that are not JSON, or are JSON but no object (a bare 42,
                                  // say), are passed over, so stray prints ahead of the answer do
                                  // no harm.
                                  Json line = parse_outside_json(trimmed);
                                  if (!line.is_discarded() && line.is_object()) answer = std::move(line);
                                });
  if (!read) return read.err();
  auto code = child.wait();
  if (!code) return code.err();
  // The reason for a failed run is taken from the most specific source there is: the answer's
  // message, then the error output, then a fixed text.
  if (*code != 0) {
    if (answer) {
      auto message = answer->find("message");
      if (message != answer->end() && message->is_string()) return Err(message->get<std::string>());
    }
    std::string stderr_text(trim_unicode_whitespace(to_valid_utf8(errors.text(std::chrono::seconds(2)))));
    if (!stderr_text.empty()) return Err(stderr_text);
    return Err("生成失败");
  }
  if (!answer) return Err("生成没有返回 JSON");
  // A script may exit with 0 and still report an error in its answer, so the type is checked as
  // well.
  if (text_member(*answer, "type") == "error") {
    auto message = answer->find("message");
    return Err(message != answer->end() && message->is_string() ? message->get<std::string>() : "生成失败");
  }
  // From here on the run counts as a success and the file must outlive this function; each return
  // above lets the remover delete it.
  remover.keep = true;
  GenerateResult result;
  result.midi_path = text_member(*answer, "midiPath");
  result.json_path = text_member(*answer, "jsonPath");
  auto payload = answer->find("payload");
  // Callers get an empty object, not null, when the answer has no payload.
  result.payload = payload != answer->end() ? *payload : Json::object();
  return result;
}

}  // namespace korval::midi_lm
