#pragma once
// The body of a command call: plain JSON, or, when the arguments hold typed
// arrays, a framed body: u32 LE length + JSON text, then for each byte blob
// u32 LE length + bytes. In the JSON a blob is {"$korvalBlob": index}.
#include <string_view>

#include "base/result.h"
#include "commands/args.h"

namespace korval::shell {

inline constexpr std::string_view kFramedContentType = "application/x-korval-frames";

// The arguments of the call, or why the body is not valid.
Result<Payload> decode_ipc_body(std::string_view content_type, std::string_view body);

}  // namespace korval::shell
