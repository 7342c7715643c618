#pragma once
// Packs as the studio server writes them, with the viewer's rights.
#include "fake_server/fake_state.h"

namespace korval::fake {

bool may_view(const FakePack& p, const FakeUser& viewer);
bool may_edit(const FakePack& p, const FakeUser& viewer);
bool may_submit(const FakePack& p, const FakeUser& viewer);

Json pack_summary_json(const FakeState& s, const FakePack& p, const FakeUser& viewer);
Json pack_record_json(const FakeState& s, const FakePack& p, const FakeUser& viewer);

}  // namespace korval::fake
