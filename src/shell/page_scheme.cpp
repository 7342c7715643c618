// korval://localhost/: the embedded page files.
#include "shell/page_files.h"
#include "shell/schemes.h"

namespace korval::shell {

void handle_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // The raw path of the URI: escapes are decoded by the lookup itself.
  const std::string path = request_raw_path(request);

  auto served = serve_page_file(embedded_files(), path);
  if (!served) {
    finish_request(request, 404, "Not Found", "text/plain", "not found");
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", page_content_security_policy(shell->ctx.settings.server_url, served->path)},
      {"Cache-Control", "no-cache"},
  };
  finish_request(request, 200, "OK", served->content_type, std::move(served->body), headers);
}

}  // namespace korval::shell
