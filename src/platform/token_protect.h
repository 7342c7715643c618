#pragma once
// Per-user protection of the stored session token, in place of the Windows
// data protection interface: AES-256-GCM with a random key kept in a
// private key file in the user's data folder, apart from the config file.
#include <optional>
#include <string>

#include "base/bytes.h"

namespace korval::platform {

// The sealed bytes (nonce, ciphertext, tag), or nullopt when no key can be
// made or stored.
std::optional<Bytes> protect_for_user(const std::string& plain);
// The plain text, or nullopt when the bytes were not sealed with this
// user's key.
std::optional<std::string> unprotect_for_user(const Bytes& sealed);

}  // namespace korval::platform
