#pragma once
// The page calls the server with its own fetch only for client error
// reports; those requests come from the page origin and need CORS answers,
// preflights included.
#include "fake_server/fake_server_context.h"

namespace korval::fake {

inline constexpr const char* kPageOrigin = "korval://localhost";

void install_cors(FakeServerContext& ctx);

}  // namespace korval::fake
