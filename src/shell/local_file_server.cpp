#include "shell/local_file_server.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>

#include <fmt/format.h>

#include "platform/file_reader.h"
#include "platform/random_bytes.h"
#include "platform/socket_io.h"
#include "shell/local_files.h"

namespace korval::shell {
namespace {

using Clock = std::chrono::steady_clock;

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

std::string error_text(const GError* error) { return error != nullptr ? error->message : ""; }

// "<address>:<port>" of a peer: on the loopback interface it names one
// connection.
std::string address_key(GSocketAddress* address) {
  if (address == nullptr || !G_IS_INET_SOCKET_ADDRESS(address)) return {};
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  const GText host(g_inet_address_to_string(g_inet_socket_address_get_address(inet)));
  return fmt::format("{}:{}", host.get(), g_inet_socket_address_get_port(inet));
}

std::string peer_key(SoupServerMessage* msg) {
  return address_key(soup_server_message_get_remote_address(msg));
}

// What is left to send of one answer; it lives as long as the message, so
// it goes whether the answer was sent whole or the player went away.
struct Transfer {
  platform::FileReader file;
  std::uint64_t offset = 0;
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
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(t->remaining, kLocalFileChunk));
  auto* buf = static_cast<char*>(g_malloc(want));
  const auto got = t->file.read_at(t->offset, buf, want);
  if (!got || *got == 0) {
    g_free(buf);
    // The file shrank or cannot be read: the answer ends short, and with it
    // the connection (its head is sent already; this says it is not kept),
    // so the player sees a broken transfer instead of made-up bytes.
    t->done = true;
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    soup_message_body_complete(body);
    return;
  }
  t->offset += *got;
  t->remaining -= *got;
  const GBytesPtr bytes(g_bytes_new_take(buf, *got));
  soup_message_body_append_bytes(body, bytes.get());
}

// A POST's body on its way to its file.
struct Upload {
  std::unique_ptr<ByteStreamSink> sink;
  std::optional<std::string> error;  // the first failed write; the rest is not written
};

constexpr const char* kPageOrigin = "korval://localhost";

void set_status(SoupServerMessage* msg, guint status, std::string_view text) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(),
                                   text.size());
}

const char* kPathKey = "korval-path";
const char* kUploadKey = "korval-upload";
const char* kPeerKey = "korval-peer";

// The longest request head taken: a file's address, every byte escaped, and
// the few header fields WebKit sends fit well within it.
constexpr std::size_t kHeadLimit = 32 * 1024;
// Connections taken from the system's queue in one go; the listener, still
// ready, is looked at again after the loop has seen to the rest.
constexpr int kAcceptsAtOnce = 64;
// A connection refused before it was served is read away for so long, so
// many bytes at most, and so many at once, before it is closed.
constexpr auto kLingerFor = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr std::size_t kLingeringAtOnce = 32;

// An answer the server writes to the socket itself, past libsoup: a
// refusal, on a connection that is closed after it. `body`: false for a
// HEAD request, whose answer has a length and no body.
std::string plain_answer(guint status, std::string_view text, bool body = true) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Access-Control-Allow-Origin: {}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n{}",
      status, status == 431 ? "Request Header Fields Too Large" : soup_status_get_phrase(status), text.size(),
      kPageOrigin, body ? text : std::string_view());
}

const std::string& head_too_late() {
  static const std::string answer = plain_answer(SOUP_STATUS_REQUEST_TIMEOUT, "");
  return answer;
}
const std::string& head_too_long() {
  static const std::string answer = plain_answer(431, "");
  return answer;
}

// The answer is a few bytes on a connection that has been sent nothing:
// the send queue takes them at once, or they are not sent at all.
void send_now(GSocket* socket, std::string_view bytes) {
  platform::send_without_waiting(g_socket_get_fd(socket), bytes);
}

// Poll reports the socket readable only once more than `bytes` bytes wait,
// so a head that comes a byte at a time is not looked at again and again
// for nothing (and 1 again, as libsoup reads it).
void wake_past(GSocket* socket, std::size_t bytes) {
  platform::wake_only_past(g_socket_get_fd(socket), bytes);
}

long unsent_bytes(GSocket* socket) { return platform::unsent_socket_bytes(g_socket_get_fd(socket)); }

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

Result<std::unique_ptr<LocalFileServer>> LocalFileServer::start(LocalFileServerOptions options) {
  std::unique_ptr<LocalFileServer> s(new LocalFileServer());
  s->options_ = std::move(options);
  s->token_ = new_token();
  if (s->token_.empty()) return Err("no random bytes for the local file server");
  s->context_ = g_main_context_new();
  s->loop_ = g_main_loop_new(s->context_, FALSE);
  std::promise<Status> listening;
  auto listened = listening.get_future();
  LocalFileServer* self = s.get();
  s->thread_ = std::thread([self, listening = std::move(listening)]() mutable {
    g_main_context_push_thread_default(self->context_);
    Status status = self->listen();
    const bool serving = static_cast<bool>(status);
    listening.set_value(std::move(status));
    if (serving) g_main_loop_run(self->loop_);
    self->serve_until_stopped();
    g_main_context_pop_thread_default(self->context_);
  });
  if (auto status = listened.get(); !status) return status.err();
  s->base_url_ = fmt::format("http://127.0.0.1:{}/{}", s->port_, s->token_);
  return s;
}

LocalFileServer::~LocalFileServer() {
  if (thread_.joinable()) {
    // Quit from inside the loop: asked before the loop runs, a plain quit
    // would be forgotten as it starts.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
  }
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
}

Status LocalFileServer::listen() {
  GError* error = nullptr;
  listener_ = GRef<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
  const auto loopback = GRef<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  const auto address = GRef<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
  if (listener_) {
    g_socket_set_blocking(listener_.get(), FALSE);
    g_socket_set_listen_backlog(listener_.get(), 128);
  }
  if (!listener_ || !g_socket_bind(listener_.get(), address.get(), FALSE, &error) ||
      !g_socket_listen(listener_.get(), &error)) {
    const GErrorPtr owned(error);
    return Err(fmt::format("the local file server cannot listen: {}", error_text(error)));
  }
  const auto local = GRef<GSocketAddress>::adopt(g_socket_get_local_address(listener_.get(), nullptr));
  port_ = local ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get())) : 0;
  if (port_ <= 0) return Err("the local file server has no port");

  server_ = GRef<SoupServer>::adopt(soup_server_new("server-header", nullptr, nullptr));
  // Every answer says the connection closes unless its request was taken
  // in and may be kept (`check_head`), libsoup's own refusals of a head it
  // cannot read included: a client never sends a second request on a
  // connection about to close under it.
  g_signal_connect(
      server_.get(), "request-started", G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer) {
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
      }),
      nullptr);
  g_signal_connect(server_.get(), "request-finished",
                   G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer self) {
                     static_cast<LocalFileServer*>(self)->request_done(msg);
                   }),
                   this);
  soup_server_add_early_handler(server_.get(), nullptr, &LocalFileServer::on_head, this, nullptr);
  soup_server_add_handler(server_.get(), nullptr, &LocalFileServer::on_request, this, nullptr);
  watch_listener();
  // Overdue connections are looked for a few times within the shortest limit.
  const auto shortest =
      std::min({options_.head_limit, options_.idle_limit, options_.stall_limit, options_.yield_after});
  const auto every = std::max<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(20));
  GSource* timer = g_timeout_source_new(static_cast<guint>(every.count()));
  g_source_set_callback(
      timer,
      +[](gpointer self) -> gboolean {
        static_cast<LocalFileServer*>(self)->close_overdue();
        return G_SOURCE_CONTINUE;
      },
      this, nullptr);
  g_source_attach(timer, context_);
  g_source_unref(timer);
  return {};
}

// After the loop: the connections still open are closed and forgotten, so
// nothing of libsoup's calls back into this server once it is gone.
void LocalFileServer::serve_until_stopped() {
  if (listener_watch_ != nullptr) g_source_destroy(listener_watch_);
  if (retry_timer_ != nullptr) g_source_destroy(retry_timer_);
  if (admit_soon_ != nullptr) g_source_destroy(admit_soon_);
  kept_.clear();
  for (auto& w : waiting_) {
    if (w->watch != nullptr) g_source_destroy(w->watch);
  }
  waiting_.clear();
  for (auto& l : lingering_) g_source_destroy(l->watch);
  lingering_.clear();
  for (auto& [key, c] : connections_) {
    g_object_weak_unref(G_OBJECT(c.connection), &LocalFileServer::on_connection_gone, this);
    g_socket_shutdown(c.socket, TRUE, TRUE, nullptr);
  }
  connections_.clear();
  if (server_) soup_server_disconnect(server_.get());
  server_ = {};
  listener_ = {};
}

void LocalFileServer::watch_listener() {
  if (listener_watch_ != nullptr || retry_timer_ != nullptr) return;
  listener_watch_ = g_socket_create_source(listener_.get(), G_IO_IN, nullptr);
  g_source_set_callback(listener_watch_, G_SOURCE_FUNC(&LocalFileServer::on_listener_ready), this, nullptr);
  g_source_attach(listener_watch_, context_);
  g_source_unref(listener_watch_);
}

void LocalFileServer::stop_watching_listener() {
  if (listener_watch_ == nullptr) return;
  g_source_destroy(listener_watch_);
  listener_watch_ = nullptr;
}

gboolean LocalFileServer::on_listener_ready(GSocket*, GIOCondition, gpointer self) {
  static_cast<LocalFileServer*>(self)->accept_waiting();
  return G_SOURCE_CONTINUE;
}

void LocalFileServer::accept_waiting() {
  // Taken however many are served: the page's next connection must be
  // seen to find its head whole, whoever else keeps connections open.
  for (int i = 0; i < kAcceptsAtOnce; ++i) {
    GError* error = nullptr;
    GSocket* accepted = g_socket_accept(listener_.get(), nullptr, &error);
    const GErrorPtr owned(error);
    if (accepted == nullptr) {
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return;
      // Out of descriptors (or another refusal): the connection waits in
      // the system's queue, and the listener, which stays ready, is looked
      // at again a little later instead of at once and for ever.
      stop_watching_listener();
      retry_timer_ = g_timeout_source_new(static_cast<guint>(options_.accept_retry.count()));
      g_source_set_callback(
          retry_timer_,
          +[](gpointer self) -> gboolean {
            auto* s = static_cast<LocalFileServer*>(self);
            s->retry_timer_ = nullptr;
            s->watch_listener();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      g_source_attach(retry_timer_, context_);
      g_source_unref(retry_timer_);
      return;
    }
    if (waiting_.size() >= std::max(options_.max_waiting_heads, 1u)) drop_least_likely_page();
    // An answer's head and its body go out as libsoup writes them, not
    // after the client acknowledged the one before (on a kept connection,
    // that wait made the page's fetches five times as slow).
    platform::send_small_writes_at_once(g_socket_get_fd(accepted));
    wait_for_head(GRef<GSocket>::adopt(accepted), false);
  }
}

void LocalFileServer::wait_for_head(GRef<GSocket> socket, bool kept) {
  auto w = std::make_unique<Waiting>();
  w->server = this;
  w->socket = std::move(socket);
  w->since = Clock::now();
  w->kept = kept;
  Waiting* at = w.get();
  waiting_.push_back(std::move(w));
  at->watch = g_socket_create_source(at->socket.get(),
                                     static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_callback(at->watch, G_SOURCE_FUNC(&LocalFileServer::on_head_bytes), at, nullptr);
  g_source_attach(at->watch, context_);
  g_source_unref(at->watch);
  // The head may have come with the connection.
  look_at_head(at);
}

gboolean LocalFileServer::on_head_bytes(GSocket*, GIOCondition, gpointer waiting) {
  auto* w = static_cast<Waiting*>(waiting);
  w->server->look_at_head(w);
  // The watch is gone with the connection, or once its head is whole.
  return G_SOURCE_CONTINUE;
}

void LocalFileServer::look_at_head(Waiting* w) {
  if (peeked_.size() < kHeadLimit) peeked_.resize(kHeadLimit);
  const auto n = platform::peek_socket(g_socket_get_fd(w->socket.get()), peeked_);
  if (n == -1) return;
  // Woken with no byte more than last time (it is woken only past them):
  // the other end has gone, or ended its side, before the head came whole.
  if (n <= 0 || static_cast<std::size_t>(n) <= w->peeked) return drop_waiting(w);
  const auto got = static_cast<std::size_t>(n);
  // A kept connection's next head has as long to come whole as a new one's,
  // from its first byte.
  if (w->kept && w->peeked == 0) w->since = Clock::now();
  w->scan = scan_request_head(std::string_view(peeked_.data(), got), token_, kHeadLimit);
  // A request line without the token is refused on it, whatever method and
  // header fields follow or are still to come, before any body is read:
  // only the page knows the token, and nothing else is ever served. The
  // same answer as an address the page does not know.
  if (w->scan.owner == HeadOwner::Stranger)
    return drop_waiting(w, plain_answer(SOUP_STATUS_NOT_FOUND, "unknown address", !w->scan.head));
  if (w->scan.state == HeadState::TooLong) return drop_waiting(w, head_too_long());
  if (w->scan.state == HeadState::Partial) {
    wake_past(w->socket.get(), got);
    w->peeked = got;
    return;
  }
  wake_past(w->socket.get(), 0);
  g_source_destroy(w->watch);
  w->watch = nullptr;
  admit();
}

void LocalFileServer::drop_waiting(Waiting* w, std::string_view answer) {
  if (w->watch != nullptr) g_source_destroy(w->watch);
  if (!answer.empty()) {
    send_now(w->socket.get(), answer);
    g_socket_shutdown(w->socket.get(), FALSE, TRUE, nullptr);
    linger(std::move(w->socket));
  }
  // The socket closes as its last reference goes.
  waiting_.remove_if([w](const std::unique_ptr<Waiting>& each) { return each.get() == w; });
}

// A socket closed with bytes unread resets the connection, and a client
// still sending (a body it did not wait to be asked for) then loses the
// answer it was sent. So a refused connection, its answer sent and its
// sending side ended, is read away until its client ends it too, for a
// second and a MiB at most; it holds no place meanwhile, and when too many
// linger, the oldest is closed at once.
void LocalFileServer::linger(GRef<GSocket> socket) {
  if (lingering_.size() >= kLingeringAtOnce) end_lingering(lingering_.front().get());
  wake_past(socket.get(), 0);
  auto l = std::make_unique<Lingering>();
  l->server = this;
  l->socket = std::move(socket);
  l->until = Clock::now() + kLingerFor;
  l->watch = g_socket_create_source(l->socket.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                    nullptr);
  g_source_set_callback(l->watch, G_SOURCE_FUNC(&LocalFileServer::on_lingering_bytes), l.get(), nullptr);
  g_source_attach(l->watch, context_);
  g_source_unref(l->watch);
  lingering_.push_back(std::move(l));
}

gboolean LocalFileServer::on_lingering_bytes(GSocket*, GIOCondition, gpointer lingering) {
  auto* l = static_cast<Lingering*>(lingering);
  LocalFileServer* s = l->server;
  if (s->peeked_.size() < kHeadLimit) s->peeked_.resize(kHeadLimit);
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_socket_receive_with_blocking(l->socket.get(), s->peeked_.data(), s->peeked_.size(),
                                                    FALSE, nullptr, &error);
    const GErrorPtr owned(error);
    if (n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return G_SOURCE_CONTINUE;
    l->taken += n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n <= 0 || l->taken > kLingerBytes) {
      s->end_lingering(l);
      return G_SOURCE_CONTINUE;  // the source is gone already
    }
  }
}

void LocalFileServer::end_lingering(Lingering* l) {
  g_source_destroy(l->watch);
  lingering_.remove_if([l](const std::unique_ptr<Lingering>& each) { return each.get() == l; });
}

// Whoever has not shown a whole request line yet goes first (one that
// showed it without the token was refused on it), the page's own requests
// last; the oldest first within each.
void LocalFileServer::drop_least_likely_page() {
  for (const HeadOwner owner : {HeadOwner::Unknown, HeadOwner::Page}) {
    for (auto& w : waiting_) {
      if (w->scan.owner == owner) return drop_waiting(w.get());
    }
  }
}

// The one way to a served place: the page's whole heads go to libsoup, the
// oldest first, while it serves fewer than the cap. Serving calls out, and
// libsoup may answer a request and let its connection go before `serve`
// returns, so this never runs inside itself (asked for meanwhile, it goes
// round once more when it is done) and holds no place in `waiting_` across
// a call out: it looks for the next head afresh each time.
void LocalFileServer::admit() {
  if (admitting_) {
    admit_again_ = true;
    return;
  }
  admitting_ = true;
  do {
    admit_again_ = false;
    while (connections_.size() < options_.max_connections) {
      const auto next = std::find_if(waiting_.begin(), waiting_.end(), [](const std::unique_ptr<Waiting>& w) {
        return w->scan.state == HeadState::Whole && w->scan.owner == HeadOwner::Page;
      });
      if (next == waiting_.end()) break;
      GRef<GSocket> socket = std::move((*next)->socket);
      waiting_.erase(next);
      serve(std::move(socket));
    }
    make_room_for_the_page();
  } while (admit_again_);
  admitting_ = false;
}

// From where `admit` may not be called at once: a connection let go (or
// given back to be kept) while libsoup takes it apart.
void LocalFileServer::admit_soon() {
  if (admit_soon_ != nullptr) return;
  admit_soon_ = g_idle_source_new();
  g_source_set_callback(
      admit_soon_,
      +[](gpointer self) -> gboolean {
        auto* s = static_cast<LocalFileServer*>(self);
        s->admit_soon_ = nullptr;
        // Those libsoup gave back wait for their next head; taken out of
        // `kept_` first, as waiting may serve, and serving give back more.
        for (auto& socket : std::exchange(s->kept_, {})) s->wait_for_head(std::move(socket), true);
        s->admit();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(admit_soon_, context_);
  g_source_unref(admit_soon_);
}

// Requests of the page's wait for a place: as many served connections as
// they are, each the one still the longest (an answer nobody reads, an idle
// connection), are closed; their places go to them as libsoup lets them go.
void LocalFileServer::make_room_for_the_page() {
  const auto page_waiting = static_cast<std::size_t>(
      std::count_if(waiting_.begin(), waiting_.end(), [](const std::unique_ptr<Waiting>& w) {
        return w->scan.state == HeadState::Whole && w->scan.owner == HeadOwner::Page;
      }));
  auto closing = static_cast<std::size_t>(std::count_if(
      connections_.begin(), connections_.end(), [](const auto& each) { return each.second.closing; }));
  const auto now = Clock::now();
  while (closing < page_waiting) {
    Connection* stillest = nullptr;
    for (auto& [key, c] : connections_) {
      if (c.closing || now - c.last_active < options_.yield_after) continue;
      if (stillest == nullptr || c.last_active < stillest->last_active) stillest = &c;
    }
    if (stillest == nullptr) return;  // looked at again as the overdue are
    g_socket_shutdown(stillest->socket, TRUE, TRUE, nullptr);
    stillest->closing = true;
    ++closing;
  }
}

void LocalFileServer::serve(GRef<GSocket> socket) {
  GSocket* accepted = socket.get();
  const auto local = GRef<GSocketAddress>::adopt(g_socket_get_local_address(accepted, nullptr));
  const auto remote = GRef<GSocketAddress>::adopt(g_socket_get_remote_address(accepted, nullptr));
  const std::string key = address_key(remote.get());
  if (key.empty() || connections_.count(key) != 0) return;  // closed as `socket` goes
  // libsoup closes what it was given once it has answered: a second
  // descriptor, so that the connection stays open on the first to be kept.
  const int lent = platform::duplicate_socket(g_socket_get_fd(accepted));
  const auto lent_socket = GRef<GSocket>::adopt(lent < 0 ? nullptr : g_socket_new_from_fd(lent, nullptr));
  if (!lent_socket) return;
  const auto connection =
      GRef<GSocketConnection>::adopt(g_socket_connection_factory_create_connection(lent_socket.get()));
  // Forgotten when libsoup lets the connection go, whoever ends it.
  Connection& c = connections_[key];
  c.last_active = Clock::now();
  c.socket = accepted;
  c.own = std::move(socket);
  c.connection = connection.get();
  g_object_weak_ref(G_OBJECT(connection.get()), &LocalFileServer::on_connection_gone, this);
  GError* error = nullptr;
  if (!soup_server_accept_iostream(server_.get(), G_IO_STREAM(connection.get()), local.get(), remote.get(),
                                   &error)) {
    const GErrorPtr owned(error);
  }
}

void LocalFileServer::on_connection_gone(gpointer self, GObject* was) {
  auto* s = static_cast<LocalFileServer*>(self);
  auto& all = s->connections_;
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (static_cast<void*>(it->second.connection) == static_cast<void*>(was)) {
      if (it->second.keep && !it->second.closing) s->kept_.push_back(std::move(it->second.own));
      all.erase(it);
      break;
    }
  }
  s->admit_soon();
}

void LocalFileServer::close_overdue() {
  const auto now = Clock::now();
  std::vector<Waiting*> late;
  for (auto& w : waiting_) {
    const bool idle = w->kept && w->peeked == 0;
    if (w->scan.state != HeadState::Whole &&
        now - w->since >= (idle ? options_.idle_limit : options_.head_limit))
      late.push_back(w.get());
  }
  // One that sent nothing is closed without a word: a client that opened
  // it ahead of a request reads a plain end, and asks again elsewhere.
  for (Waiting* w : late)
    drop_waiting(w, w->peeked > 0 ? std::string_view(head_too_late()) : std::string_view());
  std::vector<Lingering*> done;
  for (auto& l : lingering_) {
    if (now >= l->until) done.push_back(l.get());
  }
  for (Lingering* l : done) end_lingering(l);
  for (auto& [key, c] : connections_) {
    // What the reader took shows as the send queue shrinking, between the
    // pieces libsoup hands over.
    if (const long unsent = unsent_bytes(c.socket); unsent != c.unsent) {
      c.unsent = unsent;
      c.last_active = now;
    }
    if (now - c.last_active < options_.stall_limit) continue;
    // libsoup reads the end of the stream (or fails its write) and lets the
    // connection go.
    g_socket_shutdown(c.socket, TRUE, TRUE, nullptr);
    c.last_active = now;
    c.closing = true;
  }
  make_room_for_the_page();
}

void LocalFileServer::request_began(SoupServerMessage* msg) {
  std::string key = peer_key(msg);
  auto it = connections_.find(key);
  if (it == connections_.end()) return;
  it->second.requests++;
  it->second.last_active = Clock::now();
  g_object_set_data_full(G_OBJECT(msg), kPeerKey, g_strdup(key.c_str()), g_free);
  g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer self) {
                     static_cast<LocalFileServer*>(self)->request_ended(m);
                   }),
                   this);
  g_signal_connect(msg, "wrote-body-data", G_CALLBACK(+[](SoupServerMessage* m, guint, gpointer self) {
                     static_cast<LocalFileServer*>(self)->request_moved(m);
                   }),
                   this);
  g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage* m, GBytes*, gpointer self) {
                     static_cast<LocalFileServer*>(self)->request_moved(m);
                   }),
                   this);
}

// An answer sent whole that does not say the connection closes lets the
// client send another request on it.
void LocalFileServer::request_done(SoupServerMessage* msg) {
  if (auto it = connections_.find(peer_key(msg)); it != connections_.end()) {
    it->second.keep = !soup_message_headers_header_contains(soup_server_message_get_response_headers(msg),
                                                            "Connection", "close");
  }
}

void LocalFileServer::request_moved(SoupServerMessage* msg) {
  const auto* key = static_cast<const char*>(g_object_get_data(G_OBJECT(msg), kPeerKey));
  if (key == nullptr) return;
  if (auto it = connections_.find(key); it != connections_.end()) it->second.last_active = Clock::now();
}

void LocalFileServer::request_ended(SoupServerMessage* msg) {
  const auto* key = static_cast<const char*>(g_object_get_data(G_OBJECT(msg), kPeerKey));
  if (key == nullptr) return;
  auto it = connections_.find(key);
  g_object_set_data(G_OBJECT(msg), kPeerKey, nullptr);
  if (it == connections_.end()) return;
  if (it->second.requests > 0) it->second.requests--;
  it->second.last_active = Clock::now();
}

void LocalFileServer::on_head(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
  auto* s = static_cast<LocalFileServer*>(self);
  s->request_began(msg);
  s->check_head(msg);
}

void LocalFileServer::on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                                 gpointer self) {
  auto* s = static_cast<LocalFileServer*>(self);
  if (g_object_get_data(G_OBJECT(msg), kPathKey) == nullptr) {
    // Refused on its head already, or never seen there.
    if (soup_server_message_get_status(msg) == 0) set_status(msg, SOUP_STATUS_NOT_FOUND, "unknown address");
    return;
  }
  if (auto* upload = static_cast<Upload*>(g_object_get_data(G_OBJECT(msg), kUploadKey))) {
    if (!upload->error) {
      if (auto finished = upload->sink->finish(); !finished) upload->error = finished.error();
    }
    if (upload->error) {
      set_status(msg, SOUP_STATUS_BAD_REQUEST, *upload->error);
    } else {
      soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
    }
    return;
  }
  s->answer_get(msg);
}

// libsoup reads a request's whole body before it sends any answer, also
// one set on the head. A body refused on its head is never read: the answer
// goes straight to the socket, which is then closed both ways, so libsoup
// reads the end of the stream and lets the connection go.
void LocalFileServer::refuse_unread(SoupServerMessage* msg, guint status, std::string_view text) {
  set_status(msg, status, text);
  auto it = connections_.find(peer_key(msg));
  if (it == connections_.end()) return;
  const std::string answer = plain_answer(status, text);
  // A fresh connection's send buffer takes these few bytes at once.
  g_socket_send_with_blocking(it->second.socket, answer.data(), answer.size(), FALSE, nullptr, nullptr);
  g_socket_shutdown(it->second.socket, TRUE, TRUE, nullptr);
}

bool LocalFileServer::check_head(SoupServerMessage* msg) {
  SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  // The page's origin may read the answers (fetch and decode); nothing is
  // kept in the web view's cache, which would copy every long file played.
  soup_message_headers_replace(out, "Access-Control-Allow-Origin", kPageOrigin);
  soup_message_headers_replace(out, "Access-Control-Expose-Headers",
                               "Content-Range, Content-Length, Accept-Ranges");
  soup_message_headers_replace(out, "Cache-Control", "no-store");

  const char* method = soup_server_message_get_method(msg);
  const bool post = g_strcmp0(method, "POST") == 0 && options_.on_post;
  // Whatever may carry a body is refused before it is read.
  const bool bodiless = g_strcmp0(method, "HEAD") == 0 || g_strcmp0(method, "GET") == 0;
  const auto refuse = [&](guint status, std::string_view text) {
    if (bodiless) {
      set_status(msg, status, text);
    } else {
      refuse_unread(msg, status, text);
    }
    return false;
  };
  if (!post && !bodiless) return refuse(SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
  // Only the names of this machine's loopback address: a page of another
  // name that resolves here (a rebinding site) reaches nothing.
  const char* host = soup_message_headers_get_one(in, "Host");
  if (host == nullptr ||
      (host != fmt::format("127.0.0.1:{}", port_) && host != fmt::format("localhost:{}", port_)))
    return refuse(SOUP_STATUS_MISDIRECTED_REQUEST, "unknown host");
  // "/<token>/<absolute path>": libsoup hands the path over with its escapes
  // decoded (and refuses an escaped NUL), so it is used as it stands. A
  // request line without the token never came this far (`look_at_head`);
  // this takes the token off, and refuses what libsoup's reading of the
  // target makes of it otherwise (dot segments that climb above it).
  GUri* uri = soup_server_message_get_uri(msg);
  const std::string_view raw = uri != nullptr ? g_uri_get_path(uri) : "";
  const std::string prefix = "/" + token_;
  const bool token_ok = raw.size() > prefix.size() && raw[prefix.size()] == '/' &&
                        CRYPTO_memcmp(raw.data(), prefix.data(), prefix.size()) == 0;
  if (!token_ok) return refuse(SOUP_STATUS_NOT_FOUND, "unknown address");
  const std::string path(raw.substr(prefix.size()));
  if (post) {
    // Written to only by the program's own page, as its calls are, and in
    // pieces of a known, bounded length.
    if (g_strcmp0(soup_message_headers_get_one(in, "Origin"), kPageOrigin) != 0)
      return refuse(SOUP_STATUS_FORBIDDEN, "not the program's page");
    if (soup_message_headers_get_encoding(in) != SOUP_ENCODING_CONTENT_LENGTH)
      return refuse(SOUP_STATUS_LENGTH_REQUIRED, "length required");
    if (static_cast<std::uint64_t>(soup_message_headers_get_content_length(in)) > options_.post_limit)
      return refuse(SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "too large");
    auto sink = options_.on_post(path);
    if (!sink) return refuse(SOUP_STATUS_BAD_REQUEST, sink.error());
    // Each piece goes to the file as it arrives; nothing is gathered.
    auto* upload = new Upload{std::move(*sink), std::nullopt};
    g_object_set_data_full(G_OBJECT(msg), kUploadKey, upload,
                           [](gpointer u) { delete static_cast<Upload*>(u); });
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage*, GBytes* chunk, gpointer u) {
                       auto* up = static_cast<Upload*>(u);
                       if (up->error) return;
                       gsize size = 0;
                       const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
                       if (auto written = up->sink->write(std::string_view(data, size)); !written)
                         up->error = written.error();
                     }),
                     upload);
  } else {
    // A GET's body, if one came, is of no use.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  }
  // Taken in: the connection may be kept for another request, unless its
  // client says otherwise or speaks HTTP/1.0.
  if (soup_server_message_get_http_version(msg) == SOUP_HTTP_1_1 &&
      !soup_message_headers_header_contains(in, "Connection", "close"))
    soup_message_headers_remove(out, "Connection");
  g_object_set_data_full(G_OBJECT(msg), kPathKey, g_strdup(path.c_str()), g_free);
  return true;
}

void LocalFileServer::answer_get(SoupServerMessage* msg) {
  const std::string path = static_cast<const char*>(g_object_get_data(G_OBJECT(msg), kPathKey));
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  const bool head = g_strcmp0(soup_server_message_get_method(msg), "HEAD") == 0;
  // What is checked is what was opened (without waiting: a pipe put in the
  // file's place is refused, not waited on). The two refusals say which
  // they are: a page that could not read a file shows the reason beside the
  // status.
  auto transfer = std::make_unique<Transfer>();
  if (auto opened = transfer->file.open(path); !opened) {
    set_status(msg, SOUP_STATUS_NOT_FOUND,
               opened.error() == platform::special_file_text() ? "not a regular file" : "no such file");
    return;
  }
  const std::uint64_t size = transfer->file.size();

  std::optional<std::string_view> range_header;
  if (const char* r = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range"))
    range_header = r;
  // Sent piece by piece, so any range is answered whole.
  constexpr auto kAll = std::numeric_limits<std::uint64_t>::max();
  const RangeDecision d = decide_range(range_header, size, kAll, kAll);
  soup_message_headers_replace(out, "Accept-Ranges", "bytes");
  if (d.outcome == RangeOutcome::Unsatisfiable) {
    soup_message_headers_replace(out, "Content-Range", fmt::format("bytes */{}", size).c_str());
    set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, "range not satisfiable");
    return;
  }
  transfer->offset = size == 0 ? 0 : d.range.first;
  transfer->remaining = size == 0 ? 0 : d.range.last - d.range.first + 1;
  soup_message_headers_set_content_type(out, local_content_type(path).c_str(), nullptr);
  soup_message_headers_set_content_length(out, static_cast<goffset>(transfer->remaining));
  if (d.outcome == RangeOutcome::Partial) {
    soup_message_headers_replace(out, "Content-Range",
                                 fmt::format("bytes {}-{}/{}", d.range.first, d.range.last, size).c_str());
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
  auto* t = transfer.release();
  g_object_set_data_full(G_OBJECT(msg), "korval-transfer", t,
                         [](gpointer p) { delete static_cast<Transfer*>(p); });
  // The signal has no arguments of its own: the piece is the data.
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer p) {
                     send_next_chunk(m, static_cast<Transfer*>(p));
                   }),
                   t);
  send_next_chunk(msg, t);
}

}  // namespace korval::shell
