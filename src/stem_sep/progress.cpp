/*
 * Builds the progress event's payload and sends it through the command context. Status replies of
 * the script pass through the same function as direct reports, so listeners get one shape from
 * both.
 */
#include "stem_sep/progress.h"

namespace korval::stem_sep {

void emit_stem_progress(const CommandContext& ctx, const std::string& message, double percent,
                        const std::optional<std::string>& device) {
  OJson payload = OJson::object();
  payload["message"] = message;
  payload["percent"] = percent;
  // The key is present even without a device, as null.
  payload["device"] = device ? OJson(*device) : OJson(nullptr);
  ctx.emit(kProgressEvent, payload);
}

void forward_status_line(const CommandContext& ctx, const Json& reply) {
  if (!reply.is_object()) return;
  auto type = reply.find("type");
  if (type == reply.end() || !type->is_string() || *type != "status") return;
  auto message = reply.find("message");
  auto percent = reply.find("percent");
  auto device = reply.find("device");
  // Each field is checked by itself, so one of the wrong type costs only that field. A status
  // without a numeric percent is reported as 0.
  emit_stem_progress(
      ctx, message != reply.end() && message->is_string() ? message->get<std::string>() : "处理中…",
      percent != reply.end() && percent->is_number() ? percent->get<double>() : 0.0,
      device != reply.end() && device->is_string() ? std::optional<std::string>(device->get<std::string>())
                                                   : std::nullopt);
}

}  // namespace korval::stem_sep
