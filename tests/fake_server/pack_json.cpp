/*
 * Decides what a viewer may do with a pack and writes the pack as JSON with those rights filled
 * in. The full record starts from the summary and adds the remaining fields, so both carry the
 * same editable flag. The edit and submit rights build on the view check, but the JSON builders do
 * not refuse a viewer who fails it; that is left to their caller.
 */
#include "fake_server/pack_json.h"

#include "fake_server/seed_data.h"

namespace korval::fake {
namespace {

bool is_draft_like(const FakePack& p) { return p.status == "draft" || p.status == "rejected"; }

}  // namespace

bool may_view(const FakePack& p, const FakeUser& viewer) {
  return viewer.is_admin || p.owner == viewer.username;
}

bool may_edit(const FakePack& p, const FakeUser& viewer) {
  if (!may_view(p, viewer)) return false;
  if (is_draft_like(p)) return true;
  // A status outside these two and the draft-like ones is locked for everybody. Being an admin is
  // not enough for a published or hidden pack: can_edit_published has to be set as well.
  return viewer.can_edit_published && (p.status == "published" || p.status == "hidden");
}

bool may_submit(const FakePack& p, const FakeUser& viewer) { return may_view(p, viewer) && is_draft_like(p); }

Json pack_summary_json(const FakeState& s, const FakePack& p, const FakeUser& viewer) {
  return Json{{"id", p.id},
              {"title", p.title},
              {"status", p.status},
              {"status_label", status_label(p.status)},
              {"category_name", s.category_name(p.category_id)},
              {"updated_at", p.updated_at},
              {"submitted_at", p.submitted_at},
              {"published_at", p.published_at},
              {"editable", may_edit(p, viewer)},
              {"review_note", p.review_note}};
}

Json pack_record_json(const FakeState& s, const FakePack& p, const FakeUser& viewer) {
  Json j = pack_summary_json(s, p, viewer);
  j["category_id"] = p.category_id;
  j["access_type"] = p.access_type;
  j["summary"] = p.summary;
  j["tags"] = p.tags;
  j["cover_image"] = p.cover_image;
  j["link1_provider"] = p.link1_provider;
  j["link1_url"] = p.link1_url;
  j["link1_extract_code"] = p.link1_extract_code;
  j["link2_provider"] = p.link2_provider;
  j["link2_url"] = p.link2_url;
  j["link2_extract_code"] = p.link2_extract_code;
  j["tracklist"] = p.tracklist;
  j["can_submit"] = may_submit(p, viewer);
  j["owner"] = p.owner;
  return j;
}

}  // namespace korval::fake
