#pragma once
// The body of a command call: plain JSON, or, when the arguments hold typed
// arrays, a framed body: u32 LE length + JSON text, then for each byte blob
// u32 LE length + bytes. In the JSON a blob is {"$korvalBlob": index}.
#include <optional>
#include <string>
#include <string_view>

#include "commands/args.h"

namespace korval {

inline constexpr std::string_view kFramedContentType = "application/x-korval-frames";

// nullopt with `error` set when the body is not valid.
std::optional<Payload> decode_ipc_body(std::string_view content_type, std::string_view body,
                                       std::string& error);

}  // namespace korval
