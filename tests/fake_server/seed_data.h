#pragma once
// The fixtures a fresh fake server starts with: two accounts, the pack
// categories and one pack in every status word, so a newcomer can sign in
// and click through at once.
#include "fake_server/fake_state.h"

namespace korval::fake {

inline constexpr const char* kCreatorName = "creator";
inline constexpr const char* kCreatorPassword = "tonvera-creator-1";
inline constexpr const char* kAdminName = "admin";
inline constexpr const char* kAdminPassword = "tonvera-admin-1";

void seed_state(FakeState& state);

// The display text of a status word ("draft" -> "草稿").
std::string status_label(std::string_view status);

}  // namespace korval::fake
