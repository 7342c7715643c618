#pragma once
// The detached Ed25519 signature that every installer must carry before the
// program starts it.
#include <string_view>

#include "base/result.h"

namespace korval::update {

// The signature file's content: 64 raw bytes, or their hexadecimal or Base64
// text. Succeeds when `signature_file` verifies `data` under the key (64 hex
// digits); otherwise fails with the reason, shown to the user.
Status verify_installer_signature(std::string_view public_key_hex, std::string_view data,
                                  std::string_view signature_file);

}  // namespace korval::update
