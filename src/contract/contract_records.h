#pragma once
// The generated contracts as the page gets them, and the body of the
// generation request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_types.h"

namespace korval::contract {

// One element of the reply's data.contracts: {id, contract_no, pdf_url, title, type}.
OJson contract_item_json(const Json& element);
// {contracts, upload_mode} from the reply's data (null when absent).
OJson contract_batch_json(const Json& data);

struct GenerateRequest {
  std::string publish_type;
  std::vector<std::int64_t> partner_site_ids;
  Json works_list;
  std::optional<std::string> contract_scene;
  std::optional<std::string> track_type;
  std::optional<std::string> sale_type;
};
// The JSON body, members in byte order of their names; an absent or empty
// scene is "batch_upload", absent or empty track and sale types are left out.
Json generate_batch_body(const GenerateRequest& r);

}  // namespace korval::contract
