/*
 * Ties the page's contract command names to the functions that talk to the studio server, turning
 * named arguments into typed parameters. The token comes with each call, so nothing is kept
 * between commands. Service functions already return a CommandResult, while the document fetches
 * return a Result that answer() converts.
 */
#include "contract/contract_commands.h"

#include "contract/contract_documents.h"
#include "contract/contract_service.h"
#include "studio_server/answer.h"

namespace korval::contract {

using studio_server::answer;

void bind_contract_commands(CommandBindings& b) {
  using C = const CommandContext&;
  using A = const Args&;
  b.bind("contract_get_partner_sites", [](C c, A a) { return get_partner_sites(c, a.str("token")); });
  b.bind("contract_generate_batch", [](C c, A a) {
    // Filled by position, in the order GenerateRequest declares its members. The last three share
    // one type, so a swapped pair would still compile and send the wrong values.
    GenerateRequest r{a.str("publishType"),       a.ints("partnerSiteIds"), a.json("worksList"),
                      a.opt_str("contractScene"), a.opt_str("trackType"),   a.opt_str("saleType")};
    return generate_batch(c, a.str("token"), r);
  });
  b.bind("contract_confirm_batch",
         [](C c, A a) { return confirm_batch(c, a.str("token"), a.ints("contractIds")); });
  b.bind("contract_poll_status",
         [](C c, A a) { return poll_status(c, a.str("token"), a.i64("contractId")); });
  b.bind("contract_pending_transfer", [](C c, A a) { return pending_transfer(c, a.str("token")); });
  // Each document command has a main-thread twin and a task twin; both run
  // the same fetch.
  for (const char* name : {"contract_fetch_html", "contract_fetch_html_async"}) {
    b.bind(name,
           [](C c, A a) { return answer(fetch_contract_html(c, a.str("token"), a.i64("contractId"))); });
  }
  for (const char* name : {"contract_open_pdf", "contract_open_pdf_async"}) {
    b.bind(name, [](C c, A a) { return answer(fetch_contract_pdf(c, a.str("token"), a.str("pdfUrl"))); });
  }
}

}  // namespace korval::contract
