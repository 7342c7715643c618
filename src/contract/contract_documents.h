#pragma once
// The contract documents: HTML for the preview, PDF once rendered.
#include <cstdint>
#include <string>

#include "commands/command_context.h"
#include "base/result.h"

namespace korval::contract {

Result<std::string> fetch_contract_html(const CommandContext& ctx, const std::string& token,
                                        std::int64_t contract_id);
// Base64 text of the PDF. The session token goes only to the studio
// server's origin: a PDF address on another host is fetched without it.
Result<std::string> fetch_contract_pdf(const CommandContext& ctx, const std::string& token,
                                       const std::string& pdf_url);

// Where a PDF address points: absolute addresses as they are, others joined
// to the studio server origin.
std::string resolve_pdf_url(const std::string& server_url, const std::string& pdf_url);

}  // namespace korval::contract
