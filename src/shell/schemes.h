#pragma once
#include "shell/shell.h"

namespace korval::shell {

// korval://localhost/ serves the embedded page; korval-asset://localhost/
// serves local files; korval-ipc://localhost/<command> carries commands.
void register_schemes(Shell& shell);

// Finishes a scheme request with a status, headers and a body.
void finish_request(WebKitURISchemeRequest* request, int status, const char* reason,
                    const std::string& content_type, std::string body,
                    const std::vector<std::pair<std::string, std::string>>& headers = {});
void finish_request_stream(WebKitURISchemeRequest* request, int status, const char* reason,
                           const std::string& content_type, GInputStream* stream, gint64 length,
                           const std::vector<std::pair<std::string, std::string>>& headers);

// The path of the request URI with its percent escapes kept.
std::string request_raw_path(WebKitURISchemeRequest* request);

void handle_page_request(WebKitURISchemeRequest* request, gpointer shell);
void handle_asset_request(WebKitURISchemeRequest* request, gpointer shell);
void handle_ipc_request(WebKitURISchemeRequest* request, gpointer shell);

}  // namespace korval::shell
