#include "shell/call_socket.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <deque>
#include <optional>
#include <span>
#include <vector>
#include <utility>

#include "platform/folders.h"
#include "platform/work_entries.h"
#include "shell/call_key.h"
#include "shell/call_stream.h"
#include "shell/call_wire.h"
#include "shell/glib_handles.h"

namespace korval::shell {

namespace {
// Answers smaller than this leave in one write with their head.
constexpr std::size_t kJoinBelow = 64 * 1024;

// The way back to one web process. Answers and events are written
// without waiting: what the socket cannot take at once is kept in order and
// written when the web process has read, so a page busy for a while never
// holds the window.
class Peer : public CallSocketPeer, public std::enable_shared_from_this<Peer> {
 public:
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

class Connection;

}  // namespace

struct CallSocket::State {
  // Held for the run, so another run's start-up sweep leaves it alone while
  // this one lives, and removes it after a crash.
  std::optional<platform::PrivateWorkFolder> folder;
  std::string path;
  std::string token;
  OnCall on_call;
  GRef<GSocketListener> listener;
  GRef<GCancellable> stop;
  std::vector<std::unique_ptr<Connection>> connections;

  // Ends a connection the other side closed or that broke the format.
  void drop(Connection* connection);
};

namespace {

// Read at most this much at once, and this much in one turn of the main
// loop: a large array arriving never keeps the window from drawing.
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kReadPerTurn = 4 << 20;

// One web process's stream, read on the main loop as its bytes arrive: a
// call is handed on in the same turn of the loop that read its last byte,
// with no thread between the socket and the main loop.
class Connection {
 public:
  Connection(CallSocket::State& state, GRef<GSocketConnection> connection)
      : state_(state),
        connection_(std::move(connection)),
        reader_(state.token),
        peer_(std::make_shared<Peer>(connection_)) {
    GSocket* socket = g_socket_connection_get_socket(connection_.get());
    source_ =
        g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    GSocketSourceFunc on_readable = [](GSocket*, GIOCondition, gpointer data) -> gboolean {
      auto* self = static_cast<Connection*>(data);
      return self->dispatch([self] { return self->read(); });
    };
    g_source_set_callback(source_, G_SOURCE_FUNC(on_readable), this, nullptr);
    // A command that shows a native dialog runs a loop of its own until the
    // dialog closes; the page's later calls are read and answered meanwhile.
    g_source_set_can_recurse(source_, TRUE);
    g_source_attach(source_, nullptr);
  }
  ~Connection() {
    if (later_ != 0) g_source_remove(later_);
    g_source_destroy(source_);
    g_source_unref(source_);
    peer_->end();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

 private:
  // One dispatch of this connection; `step` answers false when the stream
  // ended or broke the format. The connection is dropped then, by the
  // outermost dispatch when one runs inside another's call.
  template <class Step>
  gboolean dispatch(Step step) {
    ++depth_;
    const bool open = step() && !ended_;
    --depth_;
    if (open) return G_SOURCE_CONTINUE;
    ended_ = true;
    if (depth_ == 0) state_.drop(this);
    return G_SOURCE_REMOVE;
  }

  bool read() {
    GSocket* socket = g_socket_connection_get_socket(connection_.get());
    std::size_t read_now = 0;
    while (read_now < kReadPerTurn) {
      const std::span<char> room = reader_.room(kReadBlock);
      GError* err = nullptr;
      const gssize n = g_socket_receive_with_blocking(socket, room.data(), room.size(), FALSE, nullptr, &err);
      const GErrorPtr error(err);
      if (n < 0 && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return true;
      if (n <= 0) return false;
      const bool good = reader_.took(static_cast<std::size_t>(n), pending_);
      deliver();
      if (!good || ended_) return false;
      read_now += static_cast<std::size_t>(n);
      // Less than there was room for: the socket has nothing more now.
      if (static_cast<std::size_t>(n) < room.size()) return true;
    }
    return true;
  }

  // Hands on the calls read, in order. A call whose dispatch runs a loop of
  // its own does not hold the calls behind it: they go from that loop.
  void deliver() {
    while (!pending_.empty() && !ended_) {
      SocketCall call = std::move(pending_.front());
      pending_.pop_front();
      if (!pending_.empty() && later_ == 0) {
        later_ = g_idle_add(
            [](gpointer data) -> gboolean {
              auto* self = static_cast<Connection*>(data);
              self->later_ = 0;
              self->dispatch([self] {
                self->deliver();
                return true;
              });
              return G_SOURCE_REMOVE;
            },
            this);
      }
      call.peer = peer_;
      state_.on_call(std::move(call));
    }
  }

  CallSocket::State& state_;
  GRef<GSocketConnection> connection_;
  CallStreamReader reader_;
  std::shared_ptr<Peer> peer_;
  GSource* source_ = nullptr;
  std::deque<SocketCall> pending_;  // read, not yet handed on
  guint later_ = 0;                 // the idle source handing on calls behind one still in dispatch
  int depth_ = 0;                   // dispatches under way, one inside another's call
  bool ended_ = false;
};

}  // namespace

void CallSocket::State::drop(Connection* connection) {
  std::erase_if(connections, [connection](const auto& c) { return c.get() == connection; });
}

namespace {

// Connections are taken on the main loop; the pending accept holds the
// state until it ends (cancelled when the socket goes).
void accept_next(std::shared_ptr<CallSocket::State> state) {
  GAsyncReadyCallback on_accepted = [](GObject* listener, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::shared_ptr<CallSocket::State>> held(
        static_cast<std::shared_ptr<CallSocket::State>*>(data));
    GError* err = nullptr;
    GSocketConnection* c =
        g_socket_listener_accept_finish(G_SOCKET_LISTENER(listener), result, nullptr, &err);
    const GErrorPtr error(err);
    CallSocket::State& state = **held;
    if (g_cancellable_is_cancelled(state.stop.get())) {
      if (c != nullptr) g_object_unref(c);
      return;
    }
    if (c == nullptr) {
      // Tried again a moment later: a failure that lasts (no descriptors
      // left) would otherwise keep the main loop busy.
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, 100,
          [](gpointer again) -> gboolean {
            accept_next(*static_cast<std::shared_ptr<CallSocket::State>*>(again));
            return G_SOURCE_REMOVE;
          },
          new std::shared_ptr<CallSocket::State>(*held),
          [](gpointer again) { delete static_cast<std::shared_ptr<CallSocket::State>*>(again); });
      return;
    }
    state.connections.push_back(std::make_unique<Connection>(state, GRef<GSocketConnection>::adopt(c)));
    accept_next(*held);
  };
  GSocketListener* listener = state->listener.get();
  GCancellable* stop = state->stop.get();
  g_socket_listener_accept_async(listener, stop, on_accepted,
                                 new std::shared_ptr<CallSocket::State>(std::move(state)));
}

}  // namespace

Result<std::unique_ptr<CallSocket>> CallSocket::start(OnCall on_call) {
  auto folder = platform::PrivateWorkFolder::make(platform::temp_dir(), "korval-calls-");
  if (!folder) return folder.err();
  auto state = std::make_shared<State>();
  state->path = (folder->path() / "s").string();
  state->folder = std::move(*folder);
  state->token = new_call_key();
  state->on_call = std::move(on_call);
  state->listener = GRef<GSocketListener>::adopt(g_socket_listener_new());
  state->stop = GRef<GCancellable>::adopt(g_cancellable_new());
  const auto address = GRef<GSocketAddress>::adopt(g_unix_socket_address_new(state->path.c_str()));
  GError* err = nullptr;
  if (!g_socket_listener_add_address(state->listener.get(), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err)) {
    GErrorPtr error(err);
    state->folder.reset();
    return Err(error ? error->message : "cannot listen");
  }
  accept_next(state);
  return std::unique_ptr<CallSocket>(new CallSocket(std::move(state)));
}

CallSocket::CallSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}

CallSocket::~CallSocket() {
  g_cancellable_cancel(state_->stop.get());
  g_socket_listener_close(state_->listener.get());
  state_->connections.clear();
  state_->folder.reset();
}

const std::string& CallSocket::socket_path() const { return state_->path; }
const std::string& CallSocket::token() const { return state_->token; }

}  // namespace korval::shell
