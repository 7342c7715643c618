#include "shell/local_file_server.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "platform/directory.h"
#include "platform/random_bytes.h"
#include "shell/local_files.h"

namespace korval::shell {
namespace {

std::string new_token() {
  std::array<unsigned char, 32> bytes{};
  if (!platform::random_bytes(bytes.data(), bytes.size())) return {};
  static const char* const kHex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// What is left to send of one answer; it lives as long as the message, so
// it goes whether the answer was sent whole or the player went away.
struct Transfer {
  GRef<GInputStream> in;
  std::uint64_t remaining = 0;
  bool done = false;
};

void send_next_chunk(SoupServerMessage* msg, Transfer* t) {
  if (t->done) return;
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (t->remaining == 0) {
    t->done = true;
    soup_message_body_complete(body);
    return;
  }
  const auto want = static_cast<gsize>(std::min<std::uint64_t>(t->remaining, kLocalFileChunk));
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes(t->in.get(), want, nullptr, &error);
  const GErrorPtr owned_error(error);
  const GBytesPtr owned_bytes(bytes);
  const gsize got = bytes != nullptr ? g_bytes_get_size(bytes) : 0;
  if (got == 0) {
    // The file shrank or cannot be read: the answer ends short and the
    // connection is closed after it, so the player sees a broken transfer
    // instead of made-up bytes or a connection out of step.
    t->done = true;
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    soup_message_body_complete(body);
    return;
  }
  t->remaining -= got;
  soup_message_body_append_bytes(body, bytes);
}

constexpr const char* kPageOrigin = "korval://localhost";

void set_status(SoupServerMessage* msg, guint status, const char* text) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, text, std::strlen(text));
}

}  // namespace

std::string bridge_script_with_local_files(std::string_view script, std::string_view base_url) {
  static constexpr std::string_view kPlaceholder = "__KORVAL_LOCAL_FILES__";
  std::string out(script);
  const auto at = out.find(kPlaceholder);
  if (at == std::string::npos)
    throw std::logic_error("the bridge script has no place for the local file server");
  out.replace(at, kPlaceholder.size(), base_url);
  return out;
}

Result<std::unique_ptr<LocalFileServer>> LocalFileServer::start(PostHandler on_post) {
  std::unique_ptr<LocalFileServer> s(new LocalFileServer());
  s->on_post_ = std::move(on_post);
  s->token_ = new_token();
  if (s->token_.empty()) return Err("no random bytes for the local file server");
  s->server_ = GRef<SoupServer>::adopt(soup_server_new("server-header", nullptr, nullptr));
  GError* error = nullptr;
  if (!soup_server_listen_local(s->server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    const GErrorPtr owned(error);
    return Err(
        fmt::format("the local file server cannot listen: {}", error != nullptr ? error->message : ""));
  }
  GSList* uris = soup_server_get_uris(s->server_.get());
  const int port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (port <= 0) return Err("the local file server has no port");
  s->base_url_ = fmt::format("http://127.0.0.1:{}/{}", port, s->token_);
  soup_server_add_handler(s->server_.get(), nullptr, &LocalFileServer::on_request, s.get(), nullptr);
  return s;
}

LocalFileServer::~LocalFileServer() {
  if (server_) soup_server_disconnect(server_.get());
}

void LocalFileServer::on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                                 gpointer self) {
  static_cast<const LocalFileServer*>(self)->answer(msg);
}

void LocalFileServer::answer(SoupServerMessage* msg) const {
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  // The page's origin may read the answers (fetch and decode); nothing is
  // kept in the web view's cache, which would copy every long file played.
  soup_message_headers_replace(out, "Access-Control-Allow-Origin", kPageOrigin);
  soup_message_headers_replace(out, "Access-Control-Expose-Headers",
                               "Content-Range, Content-Length, Accept-Ranges");
  soup_message_headers_replace(out, "Cache-Control", "no-store");

  const char* method = soup_server_message_get_method(msg);
  const bool head = g_strcmp0(method, "HEAD") == 0;
  const bool post = g_strcmp0(method, "POST") == 0 && on_post_;
  if (!head && !post && g_strcmp0(method, "GET") != 0) {
    set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
    return;
  }
  // "/<token>/<absolute path>": libsoup hands the path over with its escapes
  // decoded (and refuses an escaped NUL), so it is used as it stands.
  GUri* uri = soup_server_message_get_uri(msg);
  const std::string_view raw = uri != nullptr ? g_uri_get_path(uri) : "";
  const std::string prefix = "/" + token_;
  const bool token_ok = raw.size() > prefix.size() && raw[prefix.size()] == '/' &&
                        CRYPTO_memcmp(raw.data(), prefix.data(), prefix.size()) == 0;
  if (!token_ok) {
    set_status(msg, SOUP_STATUS_NOT_FOUND, "unknown address");
    return;
  }
  const std::string path(raw.substr(prefix.size()));
  if (post) {
    // Written to only by the program's own page, as its calls are.
    const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
    if (g_strcmp0(origin, kPageOrigin) != 0) {
      set_status(msg, SOUP_STATUS_FORBIDDEN, "not the program's page");
      return;
    }
    take_post(msg, path);
    return;
  }
  // The two refusals say which they are: a page that could not read a file
  // shows the reason beside the status.
  std::optional<std::uint64_t> size;
  if (platform::is_file(path)) {
    if (auto found = platform::file_size(path)) size = *found;
  }
  if (!size) {
    set_status(msg, SOUP_STATUS_NOT_FOUND, "no such file");
    return;
  }

  std::optional<std::string_view> range_header;
  if (const char* r = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range"))
    range_header = r;
  // Sent piece by piece, so any range is answered whole.
  constexpr auto kAll = std::numeric_limits<std::uint64_t>::max();
  const RangeDecision d = decide_range(range_header, *size, kAll, kAll);
  soup_message_headers_replace(out, "Accept-Ranges", "bytes");
  if (d.outcome == RangeOutcome::Unsatisfiable) {
    soup_message_headers_replace(out, "Content-Range", fmt::format("bytes */{}", *size).c_str());
    set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, "range not satisfiable");
    return;
  }
  const auto file = GRef<GFile>::adopt(g_file_new_for_path(path.c_str()));
  auto in = GRef<GInputStream>::adopt(G_INPUT_STREAM(g_file_read(file.get(), nullptr, nullptr)));
  if (!in) {
    set_status(msg, SOUP_STATUS_NOT_FOUND, "cannot open the file");
    return;
  }
  const std::uint64_t first = *size == 0 ? 0 : d.range.first;
  const std::uint64_t length = *size == 0 ? 0 : d.range.last - d.range.first + 1;
  if (first > 0 &&
      !g_seekable_seek(G_SEEKABLE(in.get()), static_cast<goffset>(first), G_SEEK_SET, nullptr, nullptr)) {
    set_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "read failed");
    return;
  }
  soup_message_headers_set_content_type(out, local_content_type(path).c_str(), nullptr);
  soup_message_headers_set_content_length(out, static_cast<goffset>(length));
  if (d.outcome == RangeOutcome::Partial) {
    soup_message_headers_replace(out, "Content-Range",
                                 fmt::format("bytes {}-{}/{}", d.range.first, d.range.last, *size).c_str());
    soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
  } else {
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  }
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  if (head) {
    soup_message_body_complete(body);
    return;
  }
  // One piece now, the next each time one has been written.
  auto* transfer = new Transfer{std::move(in), length};
  g_object_set_data_full(G_OBJECT(msg), "korval-transfer", transfer,
                         [](gpointer t) { delete static_cast<Transfer*>(t); });
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer t) {
                     send_next_chunk(m, static_cast<Transfer*>(t));
                   }),
                   transfer);
  send_next_chunk(msg, transfer);
}

void LocalFileServer::take_post(SoupServerMessage* msg, const std::string& path) const {
  SoupMessageBody* in = soup_server_message_get_request_body(msg);
  const auto all = GBytesPtr(soup_message_body_flatten(in));
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(all.get(), &size));
  Bytes body(data, data + size);
  // The handler may answer before it returns or on a later turn; only then
  // is the message paused until the answer comes.
  struct Pending {
    GRef<SoupServerMessage> msg;
    bool returned = false;
    bool answered = false;
  };
  auto pending = std::make_shared<Pending>();
  pending->msg = GRef<SoupServerMessage>::adopt(SOUP_SERVER_MESSAGE(g_object_ref(msg)));
  on_post_(path, std::move(body), [pending](std::optional<std::string> error) {
    SoupServerMessage* m = pending->msg.get();
    if (error) {
      const std::string& text = *error;
      soup_server_message_set_status(m, SOUP_STATUS_BAD_REQUEST, nullptr);
      soup_server_message_set_response(m, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(),
                                       text.size());
    } else {
      soup_server_message_set_status(m, SOUP_STATUS_NO_CONTENT, nullptr);
    }
    pending->answered = true;
    if (pending->returned) soup_server_message_unpause(m);
  });
  pending->returned = true;
  if (!pending->answered) soup_server_message_pause(msg);
}

}  // namespace korval::shell
