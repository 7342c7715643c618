#pragma once
// Which addresses the reference WAV may be sent to. The ticket names the
// node, so a forged or tampered ticket must not send the user's song in
// clear over the network, or to a local file or another protocol.
#include <optional>
#include <string>

namespace korval::ace {

// https to any host, or http to this machine (localhost, 127.0.0.0/8, ::1).
bool is_allowed_node_address(const std::string& url);

// The absolute address a Location header leads to from `base`; nullopt
// when it cannot be read.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location);

// Scheme, host and port, lower case ("https://node.example:443").
std::optional<std::string> origin_of(const std::string& url);

}  // namespace korval::ace
