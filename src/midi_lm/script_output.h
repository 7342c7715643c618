#pragma once
// The model script's standard output, read line by line to its end.
#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"
#include "platform/piped_child.h"

namespace korval::midi_lm {

// Hands every line to `on_line` until the output ends. A script that says
// nothing for `silence` is ended: "{what}进程无响应：…".
Status read_script_lines(platform::PipedChild& child, std::chrono::milliseconds silence,
                         const std::string& what, const std::function<void(const std::string&)>& on_line);

}  // namespace korval::midi_lm
