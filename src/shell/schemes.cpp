#include "shell/schemes.h"

#include <libsoup/soup.h>

namespace korval {

void finish_request_stream(WebKitURISchemeRequest* request, int status, const char* reason,
                           const std::string& content_type, GInputStream* stream, gint64 length,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  if (!content_type.empty()) soup_message_headers_replace(h, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_request(WebKitURISchemeRequest* request, int status, const char* reason,
                    const std::string& content_type, std::string body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish_request_stream(request, status, reason, content_type, stream,
                        static_cast<gint64>(g_bytes_get_size(bytes)), headers);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string request_raw_path(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  std::string path = parsed != nullptr ? g_uri_get_path(parsed) : "";
  if (parsed != nullptr) g_uri_unref(parsed);
  return path;
}

void register_schemes(Shell& shell) {
  WebKitWebContext* ctx = shell.web_context;
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  for (const char* scheme : {"korval", "korval-asset", "korval-ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme);
  }
  webkit_web_context_register_uri_scheme(ctx, "korval", handle_page_request, &shell, nullptr);
  webkit_web_context_register_uri_scheme(ctx, "korval-asset", handle_asset_request, &shell, nullptr);
  webkit_web_context_register_uri_scheme(ctx, "korval-ipc", handle_ipc_request, &shell, nullptr);
}

}  // namespace korval
