/*
 * Carries packs from the server's JSON to the page's through plain structs, and the page's edits
 * back as form fields. The readers fill a struct member by member, putting a default where a value
 * is unusable, and the to_json overloads write the struct out again. A member therefore reaches
 * the page only if the struct, its reader and its writer all have it. Saving bypasses the structs:
 * pack_save_form passes on whatever names the page's object holds.
 */
#include "api/pack_records.h"

#include "studio_server/members.h"

namespace korval::api {
namespace {

using studio_server::member;
using studio_server::text_member;

// A missing integer and a real 0 look the same afterwards; an id sent as the string "7" also reads
// as 0.
std::int64_t int_field(const Json& v, const char* key) {
  return studio_server::integer_member(v, key).value_or(0);
}
// The default is true, so a reply that leaves out "editable" or "can_submit" does not lock the
// pack on the page.
bool flag_field(const Json& v, const char* key) { return studio_server::bool_member(v, key).value_or(true); }

// Keeps the order and the length of the array, since `read` has no way to drop an element:
// [{"id":1},{}] gives two records, the second with id 0 and editable true.
template <class T, class Read>
std::vector<T> read_list(const Json& data, Read read) {
  std::vector<T> out;
  if (!data.is_array()) return out;
  out.reserve(data.size());
  for (const auto& element : data) out.push_back(read(element));
  return out;
}

}  // namespace

PackSummary read_pack_summary(const Json& v) {
  PackSummary p;
  p.id = int_field(v, "id");
  p.title = text_member(v, "title");
  p.status = text_member(v, "status");
  p.status_label = text_member(v, "status_label");
  p.category_name = text_member(v, "category_name");
  p.updated_at = text_member(v, "updated_at");
  p.submitted_at = text_member(v, "submitted_at");
  p.published_at = text_member(v, "published_at");
  p.editable = flag_field(v, "editable");
  p.review_note = text_member(v, "review_note");
  return p;
}

PackRecord read_pack_record(const Json& v) {
  PackRecord p;
  p.id = int_field(v, "id");
  p.title = text_member(v, "title");
  p.status = text_member(v, "status");
  p.status_label = text_member(v, "status_label");
  p.review_note = text_member(v, "review_note");
  p.category_id = int_field(v, "category_id");
  p.category_name = text_member(v, "category_name");
  p.access_type = text_member(v, "access_type");
  p.summary = text_member(v, "summary");
  p.tags = text_member(v, "tags");
  p.cover_image = text_member(v, "cover_image");
  p.link1_provider = text_member(v, "link1_provider");
  p.link1_url = text_member(v, "link1_url");
  // The name changes here: the server's link1_extract_code is link1_code in the struct and in the
  // page's JSON. link2 follows the same pattern.
  p.link1_code = text_member(v, "link1_extract_code");
  p.link2_provider = text_member(v, "link2_provider");
  p.link2_url = text_member(v, "link2_url");
  p.link2_code = text_member(v, "link2_extract_code");
  // Kept as JSON of whatever type the server sent, where the text members would turn a non-string
  // into "".
  p.tracklist = member(v, "tracklist");
  p.updated_at = text_member(v, "updated_at");
  p.submitted_at = text_member(v, "submitted_at");
  p.published_at = text_member(v, "published_at");
  p.editable = flag_field(v, "editable");
  p.can_submit = flag_field(v, "can_submit");
  return p;
}

// Filled by position, so the order must match the members of PackCategory: id, then name.
PackCategory read_pack_category(const Json& v) { return {int_field(v, "id"), text_member(v, "name")}; }

std::vector<PackSummary> read_pack_summaries(const Json& data) {
  return read_list<PackSummary>(data, read_pack_summary);
}

std::vector<PackCategory> read_pack_categories(const Json& data) {
  return read_list<PackCategory>(data, read_pack_category);
}

// Writes every key even when its value is empty, so the page sees "" for an unset date rather than
// a missing key.
OJson to_json(const PackSummary& p) {
  OJson j = OJson::object();
  j["id"] = p.id;
  j["title"] = p.title;
  j["status"] = p.status;
  j["status_label"] = p.status_label;
  j["category_name"] = p.category_name;
  j["updated_at"] = p.updated_at;
  j["submitted_at"] = p.submitted_at;
  j["published_at"] = p.published_at;
  j["editable"] = p.editable;
  j["review_note"] = p.review_note;
  return j;
}

// Keys are the struct's names, not always the server's.
OJson to_json(const PackRecord& p) {
  OJson j = OJson::object();
  j["id"] = p.id;
  j["title"] = p.title;
  j["status"] = p.status;
  j["status_label"] = p.status_label;
  j["review_note"] = p.review_note;
  j["category_id"] = p.category_id;
  j["category_name"] = p.category_name;
  j["access_type"] = p.access_type;
  j["summary"] = p.summary;
  j["tags"] = p.tags;
  j["cover_image"] = p.cover_image;
  j["link1_provider"] = p.link1_provider;
  j["link1_url"] = p.link1_url;
  j["link1_code"] = p.link1_code;
  j["link2_provider"] = p.link2_provider;
  j["link2_url"] = p.link2_url;
  j["link2_code"] = p.link2_code;
  // The one member that is itself a Json value, so it passes through to_answer instead of being
  // assigned directly.
  j["tracklist"] = to_answer(p.tracklist);
  j["updated_at"] = p.updated_at;
  j["submitted_at"] = p.submitted_at;
  j["published_at"] = p.published_at;
  j["editable"] = p.editable;
  j["can_submit"] = p.can_submit;
  return j;
}

OJson to_json(const PackCategory& c) {
  OJson j = OJson::object();
  j["id"] = c.id;
  j["name"] = c.name;
  return j;
}

std::vector<http::FormField> pack_save_form(const Json& data) {
  std::vector<http::FormField> fields;
  if (!data.is_object()) return fields;
  for (const auto& [name, value] : data.items()) {
    // Drops the fields gathered so far as well: {"title":"A","category_id":5} gives no fields, not
    // a form with the title alone. Numbers must therefore arrive as strings such as "5", and a
    // null member empties the form too.
    if (!value.is_string()) return {};
    fields.push_back({name, value.get<std::string>()});
  }
  return fields;
}

}  // namespace korval::api
