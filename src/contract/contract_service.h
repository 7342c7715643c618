#pragma once
// The release contracts: partner sites, generation, signing, status and
// the groups waiting for signature after a transfer.
#include <cstdint>
#include <string>
#include <vector>

#include "contract/contract_records.h"
#include "commands/command_context.h"

namespace korval::contract {

CommandResult get_partner_sites(const CommandContext& ctx, const std::string& token);
CommandResult generate_batch(const CommandContext& ctx, const std::string& token,
                             const GenerateRequest& request);
CommandResult confirm_batch(const CommandContext& ctx, const std::string& token,
                            const std::vector<std::int64_t>& ids);
CommandResult poll_status(const CommandContext& ctx, const std::string& token, std::int64_t contract_id);
CommandResult pending_transfer(const CommandContext& ctx, const std::string& token);

}  // namespace korval::contract
