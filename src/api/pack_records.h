#pragma once
// Resource packs as they travel between the server and the page. Read
// leniently: integers that are no JSON integer in the signed 64-bit range
// read as 0, texts that are no JSON string as "", and flags that are no
// JSON boolean as true.
#include <cstdint>
#include <string>
#include <vector>

#include "http_client/http_types.h"
#include "commands/command_types.h"

namespace korval::api {

struct PackSummary {
  std::int64_t id = 0;
  std::string title;
  std::string status;
  std::string status_label;
  std::string category_name;
  std::string updated_at;
  std::string submitted_at;
  std::string published_at;
  bool editable = true;
  std::string review_note;
};

struct PackRecord {
  std::int64_t id = 0;
  std::string title;
  std::string status;
  std::string status_label;
  std::string review_note;
  std::int64_t category_id = 0;
  std::string category_name;
  std::string access_type;
  std::string summary;
  std::string tags;
  std::string cover_image;
  std::string link1_provider;
  std::string link1_url;
  std::string link1_code;  // the server's link1_extract_code
  std::string link2_provider;
  std::string link2_url;
  std::string link2_code;  // the server's link2_extract_code
  Json tracklist;          // as sent; null when missing
  std::string updated_at;
  std::string submitted_at;
  std::string published_at;
  bool editable = true;
  bool can_submit = true;
};

struct PackCategory {
  std::int64_t id = 0;
  std::string name;
};

PackSummary read_pack_summary(const Json& value);
PackRecord read_pack_record(const Json& value);
PackCategory read_pack_category(const Json& value);
// One record per element when `data` is an array, else none.
std::vector<PackSummary> read_pack_summaries(const Json& data);
std::vector<PackCategory> read_pack_categories(const Json& data);

OJson to_json(const PackSummary& p);
OJson to_json(const PackRecord& p);
OJson to_json(const PackCategory& c);

// The save form: one field per member when `data` is an object whose every
// member is a string; otherwise no field at all.
std::vector<http::FormField> pack_save_form(const Json& data);

}  // namespace korval::api
