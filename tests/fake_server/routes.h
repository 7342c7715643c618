#pragma once
#include "fake_server/fake_server_context.h"

namespace korval::fake {

// Every area's routes, registered in the one list of routes.cpp.
void register_all_routes(FakeServerContext& ctx);

}  // namespace korval::fake
