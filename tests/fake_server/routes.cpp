// The one list of the fake server's areas. A new area adds its
// routes_<area>.cpp (picked up by the build) and one declaration and one
// call here.
#include "fake_server/routes.h"

namespace korval::fake {

// Declared here instead of in headers, so each name and signature has to match a definition in
// this namespace, outside any unnamed one. A mismatch still compiles and shows up only when
// linking.
void register_control_routes(FakeServerContext& ctx);
void register_account_routes(FakeServerContext& ctx);
void register_packs_routes(FakeServerContext& ctx);
void register_uploads_routes(FakeServerContext& ctx);
void register_client_errors_routes(FakeServerContext& ctx);
void register_update_routes(FakeServerContext& ctx);
void register_music_routes(FakeServerContext& ctx);
void register_object_store_routes(FakeServerContext& ctx);
void register_contract_routes(FakeServerContext& ctx);
void register_relay_routes(FakeServerContext& ctx);
void register_stem_downloads_routes(FakeServerContext& ctx);
void register_ace_routes(FakeServerContext& ctx);
void register_midigpt_routes(FakeServerContext& ctx);
void register_suno_routes(FakeServerContext& ctx);
void register_suno_files_routes(FakeServerContext& ctx);
void register_arranger_routes(FakeServerContext& ctx);

// Hands the same context to each area. The account, ACE and arranger areas store handlers that
// capture it by reference, so ctx has to outlive the routes set up here. An area that is declared
// above but not called here gets no routes.
void register_all_routes(FakeServerContext& ctx) {
  register_control_routes(ctx);
  register_account_routes(ctx);
  register_packs_routes(ctx);
  register_uploads_routes(ctx);
  register_client_errors_routes(ctx);
  register_update_routes(ctx);
  register_music_routes(ctx);
  register_object_store_routes(ctx);
  register_contract_routes(ctx);
  register_relay_routes(ctx);
  register_stem_downloads_routes(ctx);
  register_ace_routes(ctx);
  register_midigpt_routes(ctx);
  register_suno_routes(ctx);
  register_suno_files_routes(ctx);
  register_arranger_routes(ctx);
}

}  // namespace korval::fake
