#include "shell/call_socket.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <deque>
#include <thread>
#include <utility>

#include "platform/folders.h"
#include "shell/call_key.h"
#include "shell/call_wire.h"
#include "shell/glib_handles.h"
#include "shell/main_thread.h"

namespace korval::shell {

namespace {
constexpr std::uint32_t kMaxKeyBytes = 1024;
constexpr std::uint32_t kMaxCommandBytes = 64 * 1024;
constexpr std::uint64_t kMaxJsonBytes = std::uint64_t{1} << 30;
constexpr std::uint32_t kMaxArrays = 64;
constexpr std::uint64_t kMaxArrayBytes = std::uint64_t{4} << 30;
// Answers smaller than this leave in one write with their head.
constexpr std::size_t kJoinBelow = 64 * 1024;

// The way back to one web process. Answers and events are written
// without waiting: what the socket cannot take at once is kept in order and
// written when the web process has read, so a page busy for a while never
// holds the window.
class Peer : public CallSocketPeer, public std::enable_shared_from_this<Peer> {
 public:
  // The reader thread reads the connection's input stream while this side
  // writes its output stream, which GIO allows from two threads.
  explicit Peer(GRef<GSocketConnection> connection)
      : connection_(std::move(connection)),
        out_stream_(G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(G_IO_STREAM(connection_.get())))) {
  }

  void answer(std::uint64_t id, std::string text) override { send(id, std::move(text)); }
  // Events go as the answer of a call the extension never makes.
  void events(std::string list) override { send(call_wire::kEventsId, std::move(list)); }
  bool open() const override { return !broken_; }

  void send(std::uint64_t id, std::string text) {
    if (broken_) return;
    std::string head;
    call_wire::put_le(head, id, 8);
    call_wire::put_le(head, text.size(), 8);
    if (text.size() < kJoinBelow) {
      out_.push_back(head + text);
    } else {
      out_.push_back(std::move(head));
      out_.push_back(std::move(text));
    }
    if (watch_ == nullptr) pump();
  }

  // The web process has gone: nothing more is written.
  void end() {
    broken_ = true;
    out_.clear();
    drop_watch();
  }

 private:
  // Answers whether some of the answers still wait for room.
  bool pump() {
    while (!out_.empty()) {
      const std::string& piece = out_.front();
      GError* err = nullptr;
      const gssize n = g_pollable_output_stream_write_nonblocking(out_stream_, piece.data() + at_,
                                                                  piece.size() - at_, nullptr, &err);
      const GErrorPtr error(err);
      if (n < 0 && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        wait_for_room();
        return true;
      }
      if (n < 0) {
        end();
        return false;
      }
      at_ += static_cast<std::size_t>(n);
      if (at_ == piece.size()) {
        out_.pop_front();
        at_ = 0;
      }
    }
    return false;
  }

  void wait_for_room() {
    if (watch_ != nullptr) return;
    watch_ = g_pollable_output_stream_create_source(out_stream_, nullptr);
    GPollableSourceFunc on_room = [](GObject*, gpointer data) -> gboolean {
      Peer& peer = **static_cast<std::shared_ptr<Peer>*>(data);
      if (peer.pump()) return G_SOURCE_CONTINUE;
      peer.drop_watch();
      return G_SOURCE_REMOVE;
    };
    g_source_set_callback(watch_, G_SOURCE_FUNC(on_room), new std::shared_ptr<Peer>(shared_from_this()),
                          [](gpointer data) { delete static_cast<std::shared_ptr<Peer>*>(data); });
    g_source_attach(watch_, nullptr);
  }

  void drop_watch() {
    if (watch_ == nullptr) return;
    GSource* watch = std::exchange(watch_, nullptr);
    g_source_destroy(watch);
    g_source_unref(watch);
  }

  GRef<GSocketConnection> connection_;
  GPollableOutputStream* out_stream_;  // owned by the connection
  std::deque<std::string> out_;
  std::size_t at_ = 0;
  GSource* watch_ = nullptr;
  bool broken_ = false;
};

}  // namespace

struct CallSocket::State {
  std::filesystem::path folder;
  std::string path;
  std::string token;
  OnCall on_call;
  GRef<GSocketListener> listener;
  GRef<GCancellable> stop;
};

namespace {

bool read_exactly(GInputStream* in, void* buffer, std::size_t size, GCancellable* stop) {
  gsize got = 0;
  return size == 0 || (g_input_stream_read_all(in, buffer, size, &got, stop, nullptr) && got == size);
}

// Reads a u32 or u64 size, refusing one past `limit`.
bool read_size(GInputStream* in, int bytes, std::uint64_t limit, std::uint64_t& size, GCancellable* stop) {
  unsigned char raw[8];
  if (!read_exactly(in, raw, static_cast<std::size_t>(bytes), stop)) return false;
  size = call_wire::get_le(raw, bytes);
  return size <= limit;
}

bool read_text(GInputStream* in, int size_bytes, std::uint64_t limit, std::string& text, GCancellable* stop) {
  std::uint64_t size = 0;
  if (!read_size(in, size_bytes, limit, size, stop)) return false;
  text.resize(static_cast<std::size_t>(size));
  return read_exactly(in, text.data(), text.size(), stop);
}

// One call; false when the stream ended or broke the format.
bool read_call(GInputStream* in, SocketCall& call, GCancellable* stop) {
  unsigned char head[16];
  if (!read_exactly(in, head, sizeof head, stop)) return false;
  call.id = call_wire::get_le(head, 8);
  call.page_id = call_wire::get_le(head + 8, 8);
  std::uint64_t count = 0;
  if (!read_text(in, 4, kMaxKeyBytes, call.key, stop) ||
      !read_text(in, 4, kMaxCommandBytes, call.command, stop) ||
      !read_text(in, 8, kMaxJsonBytes, call.json, stop) || !read_size(in, 4, kMaxArrays, count, stop))
    return false;
  call.arrays.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t size = 0;
    if (!read_size(in, 8, kMaxArrayBytes, size, stop)) return false;
    Bytes bytes(static_cast<std::size_t>(size));
    if (!read_exactly(in, bytes.data(), bytes.size(), stop)) return false;
    call.arrays.push_back(std::move(bytes));
  }
  return true;
}

// One web process's stream: its token, then calls until it ends.
void read_connection(std::shared_ptr<CallSocket::State> state, GRef<GSocketConnection> connection) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
  GCancellable* stop = state->stop.get();
  std::string token(state->token.size(), '\0');
  if (!read_exactly(in, token.data(), token.size(), stop) || !call_key_matches(token.c_str(), state->token))
    return;
  auto peer = std::make_shared<Peer>(connection);
  for (;;) {
    SocketCall call;
    if (!read_call(in, call, stop)) break;
    call.peer = peer;
    run_on_main([state, call = std::move(call)]() mutable { state->on_call(std::move(call)); });
  }
  run_on_main([peer] { peer->end(); });
}

void accept_connections(std::shared_ptr<CallSocket::State> state) {
  for (;;) {
    GError* err = nullptr;
    GSocketConnection* c = g_socket_listener_accept(state->listener.get(), nullptr, state->stop.get(), &err);
    GErrorPtr error(err);
    if (c == nullptr) {
      if (g_cancellable_is_cancelled(state->stop.get())) return;
      continue;
    }
    std::thread(read_connection, state, GRef<GSocketConnection>::adopt(c)).detach();
  }
}

}  // namespace

Result<std::unique_ptr<CallSocket>> CallSocket::start(OnCall on_call) {
  auto folder = platform::make_private_temp_dir(platform::temp_dir(), "korval-calls-");
  if (!folder) return folder.err();
  auto state = std::make_shared<State>();
  state->folder = *folder;
  state->path = (*folder / "s").string();
  state->token = new_call_key();
  state->on_call = std::move(on_call);
  state->listener = GRef<GSocketListener>::adopt(g_socket_listener_new());
  state->stop = GRef<GCancellable>::adopt(g_cancellable_new());
  const auto address = GRef<GSocketAddress>::adopt(g_unix_socket_address_new(state->path.c_str()));
  GError* err = nullptr;
  if (!g_socket_listener_add_address(state->listener.get(), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err)) {
    GErrorPtr error(err);
    std::error_code ec;
    std::filesystem::remove_all(*folder, ec);
    return Err(error ? error->message : "cannot listen");
  }
  std::thread(accept_connections, state).detach();
  return std::unique_ptr<CallSocket>(new CallSocket(std::move(state)));
}

CallSocket::CallSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}

CallSocket::~CallSocket() {
  g_cancellable_cancel(state_->stop.get());
  g_socket_listener_close(state_->listener.get());
  std::error_code ec;
  std::filesystem::remove_all(state_->folder, ec);
}

const std::string& CallSocket::socket_path() const { return state_->path; }
const std::string& CallSocket::token() const { return state_->token; }

}  // namespace korval::shell
