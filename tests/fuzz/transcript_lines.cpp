// The transcription script's output lines: any output is taken line by
// line as the run takes it, its events' payloads are written, and the
// outcome is one of its stated forms.
#include "base/json.h"
#include "commands/command_context.h"
#include "fuzz_support.h"
#include "lyric_video/transcript_reader.h"

namespace {

// Writes each payload, as the bridge would before it goes to the page.
class WritingSink : public korval::EventSink {
 public:
  void emit(const std::string& event, const korval::OJson& payload) override {
    korval::fuzz::require(!event.empty(), "events have names");
    (void)payload.dump(-1, ' ', false, korval::OJson::error_handler_t::strict);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korval::fuzz::require;
  korval::CommandContext ctx;
  ctx.events = std::make_shared<WritingSink>();
  korval::lyric_video::TranscriptReader reader(ctx);
  std::string_view rest = korval::fuzz::text_of(data, size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto taken = reader.take(line);
    if (!taken) {
      require(!taken.error().empty(), "a failed line has a text");
      break;
    }
  }
  for (int code : {0, 1}) {
    auto outcome = reader.outcome(code);
    if (!outcome) require(!outcome.error().empty(), "a failed outcome has a text");
  }
  return 0;
}
