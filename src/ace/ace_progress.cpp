#include "ace/ace_progress.h"

namespace korval::ace {

void emit_ace_progress(const CommandContext& ctx, const std::string& phase, int percent,
                       const std::string& message) {
  OJson payload = OJson::object();
  payload["phase"] = phase;
  payload["percent"] = percent;
  payload["message"] = message;
  try {
    ctx.emit(kProgressEvent, payload);
  } catch (const std::exception&) {
    // The upload goes on whether or not the page heard of this step.
  }
}

}  // namespace korval::ace
