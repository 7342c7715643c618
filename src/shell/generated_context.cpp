/*
 * Gathers the build's server address, embedded files and bridge script into one context, failing
 * unless a file has exactly the path "/index.html".
 */
#include "shell/generated_context.h"

#include <algorithm>

namespace korval::shell {

Result<GeneratedContext> generated_context() {
  GeneratedContext c;
  c.server_url = KORVAL_SERVER_URL;
  c.files = embedded_files();
  c.bridge_script = bridge_script_text();
  const bool has_entry = std::any_of(c.files.begin(), c.files.end(),
                                     [](const EmbeddedFile& f) { return f.path == "/index.html"; });
  if (!has_entry) return Err("the embedded page has no index.html");
  return c;
}

}  // namespace korval::shell
