// Training: the script's JSON lines become progress events as they come;
// its standard error is collected on a thread of its own so a chatty script
// never stalls on a full pipe.
#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/utf8.h"
#include "base/text_util.h"
#include "midi_lm/model_launch.h"
#include "midi_lm/model_runs.h"
#include "midi_lm/script_output.h"
#include "platform/piped_child.h"

namespace korval::midi_lm {
namespace {

constexpr std::size_t kErrorChars = 400;

// Two trainings of one genre would write the same model folder at once.
class TrainingSlots {
 public:
  bool take(const std::string& genre) {
    std::lock_guard lock(mu_);
    return running_.insert(genre).second;
  }
  void give_back(const std::string& genre) {
    std::lock_guard lock(mu_);
    running_.erase(genre);
  }

 private:
  std::mutex mu_;
  std::set<std::string> running_;
};

TrainingSlots& training_slots() {
  static TrainingSlots slots;
  return slots;
}

struct SlotHold {
  std::string genre;
  ~SlotHold() { training_slots().give_back(genre); }
};

// The first `n` characters of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const auto b = static_cast<unsigned char>(text[i]);
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    ++count;
  }
  return text.substr(0, std::min(i, text.size()));
}

OJson progress_of(const Json& line) {
  OJson p = OJson::object();
  auto message = line.find("message");
  p["message"] = message != line.end() && message->is_string() ? message->get<std::string>() : "训练中…";
  auto percent = line.find("percent");
  p["percent"] = percent != line.end() && percent->is_number() ? percent->get<double>() : 0.0;
  auto loss = line.find("loss");
  p["loss"] = loss != line.end() && loss->is_number() ? OJson(loss->get<double>()) : OJson(nullptr);
  return p;
}

}  // namespace

std::uint64_t training_epochs(std::optional<std::uint64_t> asked) {
  return asked ? std::clamp<std::uint64_t>(*asked, 8, 120) : 30;
}

Result<GenreMidiRecord> train_genre(const CommandContext& ctx, const std::string& genre,
                                    std::optional<std::uint64_t> epochs) {
  auto record = read_genre_status(ctx, genre);
  if (!record) return record.err();
  if (record->midi_files.empty()) return Err("还没有 MIDI。先导出本流派全部歌曲，或导入已有 MIDI。");
  auto launch = find_model_launch(ctx);
  if (!launch) return launch.err();

  if (!training_slots().take(record->folders.genre))
    return Err(fmt::format("流派「{}」正在训练，请等这次训练结束", quoted_argument(record->folders.genre)));
  SlotHold hold{record->folders.genre};

  auto started = platform::PipedChild::start(
      training_command(*launch, record->folders, training_epochs(epochs)), platform::ChildInput::DevNull);
  if (!started) return Err(fmt::format("无法启动训练：{}", started.error()));
  platform::PipedChild& child = **started;
  platform::ErrorCollector errors(child.release_stderr());

  std::string last_error;
  auto read = read_script_lines(
      child, ctx.settings.stem_sep.reply_silence_limit, "训练", [&](const std::string& text) {
        Json line = parse_outside_json(text);
        if (line.is_discarded() || !line.is_object()) return;
        auto type = line.find("type");
        if (type != line.end() && type->is_string() && type->get<std::string>() == "error") {
          auto message = line.find("message");
          last_error =
              message != line.end() && message->is_string() ? message->get<std::string>() : "训练失败";
        }
        ctx.emit("midi-lm-progress", progress_of(line));
      });
  if (!read) return read.err();
  auto code = child.wait();
  if (!code) return code.err();
  const std::string error_text = to_valid_utf8(errors.text(std::chrono::seconds(2)));
  if (*code != 0) {
    if (!last_error.empty()) return Err(last_error);
    if (!error_text.empty()) return Err(first_chars(error_text, kErrorChars));
    return Err("训练进程失败");
  }
  // An exit code of 0 after an error line is still a failed training: the
  // model on disk is not the one asked for.
  if (!last_error.empty()) return Err(last_error);
  return read_genre_status(ctx, genre);
}

}  // namespace korval::midi_lm
