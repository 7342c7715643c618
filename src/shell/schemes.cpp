/*
 * Connects the three custom URI schemes to their handlers and builds the answers sent back through
 * them. A body held in a string is wrapped in a memory stream by finish_request and then takes the
 * same path as a streamed one, through finish_request_stream, where status, content type and
 * headers are set before the request is finished.
 */
#include "shell/schemes.h"

#include <libsoup/soup.h>

#include <memory>

#include "shell/glib_handles.h"

namespace korval::shell {

void finish_request_stream(WebKitURISchemeRequest* request, int status, const char* reason,
                           const std::string& content_type, GInputStream* stream, gint64 length,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
  // adopt takes over the reference the constructor returns, so the response lives until after the
  // finish call below.
  const auto held = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream, length));
  WebKitURISchemeResponse* response = held.get();
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  // Replace, not append: a Content-Type already in `headers` gives way instead of being sent
  // twice. With an empty content_type the one in `headers` stays.
  if (!content_type.empty()) soup_message_headers_replace(h, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void finish_request(WebKitURISchemeRequest* request, int status, const char* reason,
                    const std::string& content_type, std::string body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
  // The body is handed to WebKit without a copy: the bytes own it until WebKit is done.
  auto owner = std::make_unique<std::string>(std::move(body));
  // Read after the string has moved to the heap: a short string keeps its characters inside the
  // object, so a pointer taken before the move would dangle.
  const char* data = owner->data();
  const gsize size = owner->size();
  GBytesPtr bytes(g_bytes_new_with_free_func(
      data, size, [](gpointer text) { std::unique_ptr<std::string>(static_cast<std::string*>(text)); },
      owner.release()));
  // The stream holds its own reference to the bytes, so `bytes` may go at the end of this
  // function.
  const auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  finish_request_stream(request, status, reason, content_type, stream.get(), static_cast<gint64>(size),
                        headers);
}

// A "%2F" inside a name stays apart from a real "/" until the handler decodes it. A URI that does
// not parse gives "".
std::string request_raw_path(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
  return parsed ? g_uri_get_path(parsed.get()) : "";
}

void register_schemes(Shell& shell) {
  WebKitWebContext* ctx = shell.web_context.get();
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  for (const char* scheme : {"korval", "korval-asset", "korval-ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme);
  }
  // WebKit keeps the bare address of `shell` and no destroy notify is given, so the shell must
  // outlive the requests of this context.
  webkit_web_context_register_uri_scheme(ctx, "korval", handle_page_request, &shell, nullptr);
  webkit_web_context_register_uri_scheme(ctx, "korval-asset", handle_asset_request, &shell, nullptr);
  webkit_web_context_register_uri_scheme(ctx, "korval-ipc", handle_ipc_request, &shell, nullptr);
}

}  // namespace korval::shell
