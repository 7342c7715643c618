#pragma once
// The fake server's contracts: generated and transferred contracts, their
// documents, and the groups that wait for the creator's signature.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fake_server/fake_state.h"

namespace korval::fake {

struct FakeContract {
  std::int64_t id = 0;
  std::string contract_no;
  std::string title;
  std::string type;  // "license", "distribution", "transfer"
  std::string owner;
  std::string status = "unsigned";  // "signed" once confirmed
  int status_polls = 0;             // the PDF is ready from the second poll on
  bool pdf_ready = false;
  std::string transfer_no;  // set for contracts of a transfer group
  Json work;                // the work it covers
};

struct PendingGroup {
  std::string transfer_no;
  std::string owner;
  std::string created_at;
  std::vector<std::string> work_titles;
  std::vector<std::int64_t> contract_ids;
};

struct ContractArea {
  ContractArea();

  std::map<std::int64_t, FakeContract> contracts;
  std::int64_t next_contract = 9101;
  std::vector<PendingGroup> pending;
  Json partner_sites;
  std::vector<Json> generate_requests;  // bodies as received
  // When set, every generation adds one copyright agreement of this type
  // ("batch_copyright_agreement", "copyright_agreement") after the contracts
  // of the works, the contract a release is then submitted under.
  std::string agreement_type;
};

}  // namespace korval::fake
