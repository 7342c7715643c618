#pragma once
// The key that tells the page's own top frame from everything else that can
// reach the command scheme with the page's origin: frames the page makes
// (srcdoc, about:blank) and workers built from blob: text carry that origin
// too. The key is made fresh for each run and handed only to the bridge
// script, which runs in the top frame alone.
#include <string>
#include <string_view>

namespace korval::shell {

inline constexpr const char* kCallKeyHeader = "X-Korval-Call";

// 32 random bytes as hex.
std::string new_call_key();
// The bridge script with its placeholder replaced by the key.
std::string bridge_script_with_key(std::string_view script, std::string_view key);
// Whether a call's header carries the key (compared in constant time).
bool call_key_matches(const char* header_value, std::string_view key);

}  // namespace korval::shell
