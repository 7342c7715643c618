/*
 * Converts between the studio server's contract JSON and the forms used on the page's side.
 * Replies are read leniently: a missing text member gets a default, so one incomplete contract
 * does not fail the batch. In the other direction, a GenerateRequest becomes the body that the
 * service posts.
 */
#include "contract/contract_records.h"

#include "studio_server/members.h"

namespace korval::contract {
namespace {

using studio_server::string_member;

// A JSON integer that fits, or a string of digits with an optional sign
// (taken as it stands, no trimming); anything else is 0.
std::int64_t contract_id(const Json& element) {
  // Both 42 and "42" give 42, while " 42" gives 0, so callers can't tell an unreadable id from a
  // real 0.
  if (auto n = studio_server::integer_member(element, "id")) return *n;
  if (auto s = string_member(element, "id")) return studio_server::parse_i64_text(*s).value_or(0);
  return 0;
}

}  // namespace

OJson contract_item_json(const Json& element) {
  OJson item;
  item["id"] = contract_id(element);
  item["contract_no"] = string_member(element, "contract_no").value_or("");
  item["pdf_url"] = string_member(element, "pdf_url").value_or("");
  item["title"] = string_member(element, "title").value_or("合同");
  item["type"] = string_member(element, "type").value_or("");
  return item;
}

OJson contract_batch_json(const Json& data) {
  OJson contracts = OJson::array();
  // Anything but an array leaves the list empty, so the page gets [] and never null here.
  const Json& list = studio_server::member(data, "contracts");
  if (list.is_array()) {
    for (const Json& element : list) contracts.push_back(contract_item_json(element));
  }
  OJson batch;
  batch["contracts"] = std::move(contracts);
  batch["upload_mode"] = string_member(data, "upload_mode").value_or("batch");
  return batch;
}

Json generate_batch_body(const GenerateRequest& r) {
  // True only for a present, non-empty value, which is what makes each dereference below valid.
  auto given = [](const std::optional<std::string>& s) { return s && !s->empty(); };
  Json body = Json::object();
  body["contract_scene"] = given(r.contract_scene) ? *r.contract_scene : "batch_upload";
  body["partner_site_ids"] = r.partner_site_ids;
  body["publish_type"] = r.publish_type;
  if (given(r.sale_type)) body["sale_type"] = *r.sale_type;
  if (given(r.track_type)) body["track_type"] = *r.track_type;
  body["works_list"] = r.works_list;
  return body;
}

}  // namespace korval::contract
